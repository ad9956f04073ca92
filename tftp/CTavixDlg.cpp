/*
 * Shows a TFTP engine in a fixed-size window: address, port and folder in read-only fields, and
 * the engine's records in a list. The constructor builds the widgets, takes over the options and
 * connects the engine, but the port opens only when startServer() is called. Records come in
 * through the engine's signal and go to the top of the list. Texts that want a box come with a
 * callback that must run once the box is closed; showBox() decides whether a box opens or the text
 * is logged and the callback runs at once. Box and folder chooser are replaceable functions, so a
 * caller can answer them without a user.
 */
#include "CTavixDlg.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

namespace {

// The layout is laid out in dialog units of a 9-point font: 1.5 pixels each.
QRect dlu(int x, int y, int w, int h)
{
    // Whole-number arithmetic, rounded down: 50 units become 75 pixels, 13 become 19.
    auto px = [](int v) { return v * 3 / 2; };
    return QRect(px(x), px(y), px(w), px(h));
}

// Painted at run time, so the window needs no image file.
QIcon makeIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(30, 90, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 28, 28, 5, 5);
    p.setPen(Qt::white);
    QFont f;
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("TFTP"));
    return QIcon(pm);
}

// The parent owns the field and deletes it. Read-only still lets a user select and copy the text.
QLineEdit* readOnlyEdit(QWidget* parent, const QRect& r)
{
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignCenter);
    e->setGeometry(r);
    return e;
}

void label(QWidget* parent, const QString& text, const QRect& r)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
}

} // namespace

CTavixDlg::CTavixDlg(const Options& options, QWidget* parent)
    : QDialog(parent)
    , icon(makeIcon())
{
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(9);
    setFont(f);
    setWindowTitle(QStringLiteral("Oru-TFTP"));
    setWindowIcon(icon);
    setFixedSize(dlu(0, 0, 316, 196).size());

    auto* exitButton = new QPushButton(QStringLiteral("退出"), this);
    exitButton->setGeometry(dlu(258, 51, 50, 14));
    // As the default button it also reacts to Return, which closes the window.
    exitButton->setDefault(true);
    connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);

    ipEdit_ = readOnlyEdit(this, dlu(31, 14, 104, 14));
    ipEdit_->setObjectName(QStringLiteral("ipText"));
    label(this, QStringLiteral("IP "), dlu(13, 16, 13, 8));
    portEdit_ = readOnlyEdit(this, dlu(31, 34, 57, 13));
    portEdit_->setObjectName(QStringLiteral("port"));
    label(this, QStringLiteral("端口"), dlu(13, 36, 17, 8));
    logList = new QListWidget(this);
    logList->setObjectName(QStringLiteral("logList"));
    logList->setGeometry(dlu(7, 65, 301, 124));
    // Every record is as tall as the next: no list-wide measuring per record.
    logList->setUniformItemSizes(true);
    label(this, QStringLiteral("日志"), dlu(13, 57, 17, 8));
    directoryButton_ = new QPushButton(QStringLiteral("设置服务器目录"), this);
    directoryButton_->setGeometry(dlu(149, 34, 64, 15));
    connect(directoryButton_, &QPushButton::clicked, this, &CTavixDlg::chooseDirectory);
    directoryEdit_ = readOnlyEdit(this, dlu(159, 13, 149, 15));
    directoryEdit_->setObjectName(QStringLiteral("directoryText"));

    // No window-manager menu to extend here: the about item sits in the
    // window's context menu instead.
    auto* about = new QAction(QStringLiteral("关于 Tavix(&A)..."), this);
    connect(about, &QAction::triggered, this, &CTavixDlg::showAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // Not run in a nested loop: datagrams keep being served while it is open.
    messageBox_ = [](QWidget* p, const QString& text, std::function<void()> closed) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("FPGA"), text, QMessageBox::Ok, p);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Tied to finished and not to the OK button, so closing the box by Escape or its frame
        // runs the callback too.
        QObject::connect(box, &QDialog::finished, box, [closed] { closed(); });
        box->open();
    };
    folderChooser_ = [](QWidget* p) {
        // An empty string comes back when the user cancels; chooseDirectory() relies on that.
        return QFileDialog::getExistingDirectory(
            p, QStringLiteral("设置服务器的共享目录"), QString(), QFileDialog::ShowDirsOnly);
    };

    options_ = options;
    port = options.port;
    // bindAddress() later parses this same text, so unless all addresses are asked for, the
    // address shown is the one bound.
    ipText = options.address.isNull() ? firstHostAddress() : options.address.toString();
    if (options.directory.isEmpty()) {
        // Without a chosen folder the engine keeps its own setting, and the field shows the
        // current folder with no separator at its end.
        directoryText = QDir::toNativeSeparators(QDir::currentPath());
    } else {
        engine_.setServerDirectory(TftpEngine::directoryPrefix(QDir(options.directory).absolutePath()));
        directoryText = engine_.serverDirectoryPrefix();
    }
    engine_.setRetransmitInterval(options.retransmitMs);
    // Connected before anyone can call startServer(), so the first request already finds its box
    // function in place.
    engine_.setMessageBox([this](const QString& text, std::function<void()> closed) { showBox(text, closed); });
    connect(&engine_, &TftpEngine::logRecord, this, &CTavixDlg::addRecord);
    updateFields();
}

QString CTavixDlg::firstHostAddress()
{
    const QString first = TftpEngine::firstHostAddress();
    // No name to go by: this PC only, never every network at once.
    return first.isEmpty() ? QHostAddress(QHostAddress::LocalHost).toString() : first;
}

QHostAddress CTavixDlg::bindAddress() const
{
    // With all addresses asked for, the field still shows a single one while the socket takes
    // every IPv4 address.
    return options_.allAddresses ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(ipText);
}

bool CTavixDlg::startServer()
{
    if (engine_.listen(quint16(port), bindAddress()))
        return true;
    const QString text = QStringLiteral("端口 %1 无法打开，服务器未启动: %2").arg(port).arg(engine_.errorString());
    // Unattended, the text is logged once, and the engine's signal brings it into the list.
    // Otherwise it goes into the list directly and into a box. Calling showBox() in both cases
    // would log it twice when nobody attends.
    if (options_.unattended) {
        engine_.writeLog(text);
    } else {
        addRecord(text);
        showBox(text, [] {});
    }
    return false;
}

void CTavixDlg::chooseDirectory()
{
    const QString folder = folderChooser_(this);
    if (folder.isEmpty())
        return;
    // Works while the server runs: requests that come after this line get the new prefix, with no
    // restart.
    engine_.setServerDirectory(TftpEngine::directoryPrefix(folder));
    directoryText = engine_.serverDirectoryPrefix();
    updateFields();
}

void CTavixDlg::showAbout()
{
    // Lives on the stack, which is fine since exec() returns only after it is closed; its label
    // and button go with it.
    QDialog box(this);
    box.setWindowTitle(QStringLiteral("关于"));
    box.setFixedSize(dlu(0, 0, 187, 56).size());
    label(&box, QStringLiteral("TFTP 服务器端 "), dlu(20, 18, 90, 8));
    auto* ok = new QPushButton(QStringLiteral("确定"), &box);
    ok->setGeometry(dlu(127, 30, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    box.exec();
}

void CTavixDlg::addRecord(const QString& record)
{
    // The list takes one item's size for all: every record gets the height
    // of two lines (most are two), measured alone, never the whole list.
    auto* item = new QListWidgetItem(record);
    const QFontMetrics fm(logList->font());
    int width = 0;
    // The widest line sets the width, since the record's lines stand one below the other and not
    // side by side.
    for (const QString& line : record.split(QLatin1Char('\n')))
        width = qMax(width, fm.horizontalAdvance(line));
    item->setSizeHint(QSize(width + 8, 2 * fm.lineSpacing() + 4));
    logList->insertItem(0, item);
    // New records enter at row 0, so the last row is the oldest. takeItem() hands the item over to
    // the caller, and without the delete it would leak.
    while (logList->count() > kMaxLogItems)
        delete logList->takeItem(logList->count() - 1);
}

void CTavixDlg::showBox(const QString& text, std::function<void()> closed)
{
    // One box at a time; with nobody to answer, or one already waiting, the
    // text goes into the log and the reply goes out at once.
    if (options_.unattended || boxOpen_ || !messageBox_) {
        engine_.writeLog(text);
        closed();
        return;
    }
    // Set before the call because a box function may run the callback before it returns. Set
    // afterwards, the flag would stay true and no further box would open.
    boxOpen_ = true;
    // The callback may run when the dialog is already gone. The guarded pointer is null then, and
    // only the flag is skipped; the reply still goes out.
    QPointer<CTavixDlg> self(this);
    messageBox_(this, text, [self, closed] {
        // Cleared before closed(), so a new box asked for from within that call can open.
        if (self)
            self->boxOpen_ = false;
        closed();
    });
}

// The fields do not follow the members by themselves: call this after any change of address, port
// or folder text.
void CTavixDlg::updateFields()
{
    ipEdit_->setText(ipText);
    portEdit_->setText(QString::number(port));
    directoryEdit_->setText(directoryText);
}
