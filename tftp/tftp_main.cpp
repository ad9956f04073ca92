// TFTP server program (window and engine land with their issue).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel w(QStringLiteral("TFTP"));
    w.setWindowTitle(QStringLiteral("TFTP"));
    w.show();
    return app.exec();
}
