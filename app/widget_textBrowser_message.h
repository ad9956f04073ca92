#pragma once
// Floating message log: one "hh:mm:ss : text" line per operator message.

#include <QWidget>

class QTextCodec;
namespace Ui {
class widget_textBrowser_message;
}

class widget_textBrowser_message : public QWidget
{
    Q_OBJECT
public:
    explicit widget_textBrowser_message(QWidget* parent = nullptr);
    ~widget_textBrowser_message() override;

    Ui::widget_textBrowser_message* ui;
    // Light text on the panel's dark ground keeps at least 4.5:1 over any
    // colour behind the panel up to this opacity (0.61 would be the least).
    static constexpr double kWindowOpacity = 0.85;
    bool isRunning() const { return running; }

public slots:
    void SetWidget(const QByteArray& message);
    void clearText();
    void startPause();

private:
    void writeLine(const QString& text);

    QTextCodec* codec;
    bool running = true;
};
