/*
 * Carries out one firmware upgrade attempt in run(), step by step and blocking. The TFTP server
 * program has to be running before the command goes out, because the head answers only after it
 * was told where to fetch the image. The PC's address on the sonar's network is looked up first
 * and used twice, for the server's arguments and in the command. step() reports progress to the
 * widgets, the log and the signal. Once the server was started, each way out of run() stops it,
 * and the destructor does so too.
 */
#include "FirmwareUpgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QThread>

#include "AppSettings.h"
#include "ByteIO.h"
#include "Logging.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString windowText(const char* text)
{
    // Borrows the translation context of the main window. Without a matching translation the
    // source text itself comes back.
    return QCoreApplication::translate("UiPlaySurvey", text);
}

} // namespace

bool MessageBoxUpgradeBoxes::confirmUpgrade(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Title"), QStringLiteral("是否准备升级系统固件?"),
        QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("Yes"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("No"), QMessageBox::RejectRole);
    box.exec();
    // Compares the button, not the result of exec(), which has no standard value for custom
    // buttons. Closing the box or pressing Esc therefore counts as "No".
    return box.clickedButton() == yes;
}

void MessageBoxUpgradeBoxes::information(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

FirmwareUpgrade::FirmwareUpgrade(UpgradeBoxes* boxes, QWidget* parent)
    : QObject(parent)
    , boxes_(boxes)
    , parentWidget_(parent)
{ }

FirmwareUpgrade::~FirmwareUpgrade()
{
    // A server still running must not outlive this object.
    stopServerProgram();
}

QString FirmwareUpgrade::serverProgramName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("TFTP.exe");
#else
    return QStringLiteral("TFTP");
#endif
}

void FirmwareUpgrade::setProgressWidgets(QProgressBar* bar, QLabel* label)
{
    bar_ = bar;
    label_ = label;
}

QByteArray FirmwareUpgrade::upgradeCommand(const QByteArray& image, const QByteArray& localAddress)
{
    // An 18-character image name and an 8-character address give 4 + 4 + 18 + 4 + 8 + 4 = 42
    // bytes, with 12 00 00 00 as the first length. An empty address keeps its length field, set to
    // 0.
    QByteArray c("<<UP");
    le::append<quint32>(c, quint32(image.size()));
    c += image;
    le::append<quint32>(c, quint32(localAddress.size()));
    c += localAddress;
    c += "UD>>";
    return c;
}

bool FirmwareUpgrade::isSuccessAnswer(const QByteArray& answer)
{
    // The size test guards the read at offset 4. An empty answer, left by a timeout, is thus a
    // failure.
    return answer.size() >= 8 && le::i32(answer, 4) != 0;
}

QString FirmwareUpgrade::networkPrefix(const QString& sonarAddress)
{
    const QHostAddress a(sonarAddress.trimmed());
    // A host name is not resolved here: it does not parse as an address and gives an empty prefix.
    if (a.protocol() != QAbstractSocket::IPv4Protocol)
        return QString();
    const QStringList octets = a.toString().split(QLatin1Char('.'));
    // The trailing dot closes the third octet; without it "10.0.1" would also match 10.0.10.7.
    return octets.mid(0, 3).join(QLatin1Char('.')) + QLatin1Char('.');
}

QString FirmwareUpgrade::localAddressOn(const QString& prefix, const QList<QHostAddress>& addresses)
{
    QString found;
    // Every string starts with an empty prefix, so without this return some unrelated address
    // would be picked.
    if (prefix.isEmpty())
        return found;
    for (const QHostAddress& a : addresses) {
        // From the start: "10.0.0." must not match 110.0.0.7.
        if (a.protocol() == QAbstractSocket::IPv4Protocol && a.toString().startsWith(prefix))
            found = a.toString();
    }
    return found;
}

QList<QHostAddress> FirmwareUpgrade::pcAddresses()
{
    // The host name alone often resolves to 127.0.1.1 or to one card only.
    QList<QHostAddress> all = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    // The cards' list usually repeats addresses of the host name; contains() keeps the first
    // occurrence.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (!all.contains(a))
            all.append(a);
    }
    return all;
}

void FirmwareUpgrade::step(int value, const QString& text)
{
    // The widgets are held by QPointer, so one that was never set or has since been deleted is
    // skipped.
    if (bar_) {
        bar_->setValue(value);
        bar_->repaint(); // the event loop is blocked until the upgrade ends
    }
    if (label_) {
        label_->setText(text);
        label_->repaint();
    }
    qCInfo(lcApp).noquote() << "firmware upgrade:" << value << text;
    Q_EMIT progressChanged(value, text);
}

QString FirmwareUpgrade::addressAndImage(const QString& localAddress) const
{
    return QStringLiteral("ip: ") + localAddress + QStringLiteral("; 固件 : ") + imageName();
}

void FirmwareUpgrade::startServerProgram(const QString& localAddress)
{
    // A QProcess cannot be started again while its program is running.
    stopServerProgram();
    // The full path keeps the program from being searched for in PATH and names the same file that
    // run() checked.
    const QString program = QDir::current().absoluteFilePath(serverProgramName());
    // Nobody sits at a minimised window: its boxes would hold the head's
    // fetch. It serves the sonar's network only, when that has an address.
    QStringList args { QStringLiteral("--unattended") };
    // Without an address on the sonar's network the option is left out, as an empty value would be
    // no address to bind.
    if (!localAddress.isEmpty())
        args << QStringLiteral("--address") << localAddress;
    args += serverArguments_;
#ifdef Q_OS_WIN
    tftpProcess.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        a->startupInfo->wShowWindow = SW_SHOWMINIMIZED;
    });
#else
    // No start-up information to carry the show state here: the program
    // takes it as an option.
    args.prepend(QStringLiteral("--minimized"));
#endif
    // run() looks for the image in this same folder.
    tftpProcess.setWorkingDirectory(QDir::currentPath());
    // Nobody reads its output here; a full pipe would stall the server.
    tftpProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    tftpProcess.start(program, args, QIODevice::ReadWrite);
    // A server that does not start shows as a failed fetch in the answer.
    if (tftpProcess.waitForStarted(5000))
        lastServerPid_ = tftpProcess.processId();
    else
        qCWarning(lcApp).noquote() << "cannot start" << program << ":" << tftpProcess.errorString();
}

void FirmwareUpgrade::stopServerProgram()
{
    // close() on a process that never started would only be noise; this also makes repeated calls
    // harmless.
    if (tftpProcess.state() != QProcess::NotRunning)
        tftpProcess.close(); // kills it and waits for the end
}

FirmwareUpgrade::Outcome FirmwareUpgrade::run()
{
    if (!boxes_->confirmUpgrade(parentWidget_))
        return Outcome::Declined;
    boxes_->information(parentWidget_, windowText("Notice"),
        windowText("请确保zelph6530_KTMW.hdf文件在显控根目录下，并与设备建立网络连接!"));
    // Both files are checked before the session ends, so a missing one leaves a running survey
    // untouched.
    if (!QFile::exists(serverProgramName())) {
        boxes_->information(parentWidget_, windowText("Error"), windowText("未查询到TFTP服务器!"));
        return Outcome::NoServerProgram;
    }
    if (!QFile::exists(imageName())) {
        boxes_->information(parentWidget_, windowText("Error"), windowText("未查询到可用固件!"));
        return Outcome::NoImage;
    }

    Q_EMIT endSonarSession();
    if (bar_)
        bar_->show();
    if (label_)
        label_->show();
    Q_EMIT progressShown(true);
    step(10, QStringLiteral("FPGA 启动..."));
    // The server binds the address on the sonar's network, so that is
    // looked up before it starts.
    const appsettings::SonarEndpoint sonar = appsettings::sonarEndpoint(*appsettings::openConfig());
    // Stays empty when no card is on that network; the attempt goes on, with length 0 in the
    // command.
    const QString localAddress = localAddressOn(networkPrefix(sonar.host), pcAddresses());
    startServerProgram(localAddress);

    step(20, QStringLiteral("获取IP地址..."));

    if (!upgradeSocket) {
        upgradeSocket = std::make_unique<QTcpSocket>();
        upgradeSocket->setReadBufferSize(40960);
    }
    step(40, QStringLiteral("获取固件信息..."));
    // The socket is kept for later attempts; this drops whatever the previous one left behind.
    upgradeSocket->abort();
    upgradeSocket->connectToHost(sonar.host, sonar.port, QIODevice::ReadWrite);
    const QByteArray command = upgradeCommand(imageName().toLatin1(), localAddress.toLatin1());

    step(50, QStringLiteral("等待连接下位机..."));
    if (!upgradeSocket->waitForConnected(timing_.connectMs)) {
        qCWarning(lcApp).noquote() << "firmware upgrade: no connection to" << sonar.host << sonar.port << ":"
                                   << upgradeSocket->errorString();
        // Cancels an attempt still pending after the timeout.
        upgradeSocket->abort();
        boxes_->information(parentWidget_, windowText("ERROR"), windowText("Connection failed!"));
        stopServerProgram();
        // Sets the bar back to 0, unlike a refusal by the head, which ends at 100.
        step(0, QStringLiteral("升级失败:") + addressAndImage(localAddress));
        resultText_ = QStringLiteral("升级失败:") + addressAndImage(localAddress);
        return Outcome::ConnectionFailed;
    }

    step(70, QStringLiteral("下发固件中..."));
    upgradeSocket->write(command);
    // write() only fills a buffer, and no event loop runs here to send it.
    upgradeSocket->waitForBytesWritten(timing_.afterWriteMs);
    QThread::msleep(quint32(timing_.afterWriteMs));

    step(80, QStringLiteral("等待下位机响应..."));
    // Bytes that arrived during the write are already buffered, and waitForReadyRead() would wait
    // for further ones. Reading first avoids waiting out answerMs for nothing.
    QByteArray answer = upgradeSocket->readAll();
    if (!answer.isEmpty() || upgradeSocket->waitForReadyRead(timing_.answerMs)) {
        // The answer may come in pieces; wait for its result field.
        QElapsedTimer watch;
        watch.start();
        answer += upgradeSocket->readAll();
        // If 5 bytes come first and 3 more later, the second round reaches 8 and ends the loop. A
        // closed connection ends it early, and collectMs limits it otherwise.
        while (answer.size() < 8 && watch.elapsed() < timing_.collectMs) {
            // Time may run out between the loop test and this call. At least 1 ms is passed,
            // because -1 would mean waiting without a limit.
            if (upgradeSocket->waitForReadyRead(int(qMax<qint64>(1, timing_.collectMs - watch.elapsed()))))
                answer += upgradeSocket->readAll();
            else if (upgradeSocket->state() != QAbstractSocket::ConnectedState)
                break;
        }
    }
    upgradeSocket->disconnectFromHost();
    // Closing may still be under way; without an event loop it is cut short here.
    if (upgradeSocket->state() != QAbstractSocket::UnconnectedState)
        upgradeSocket->abort();

    const bool ok = isSuccessAnswer(answer);
    resultText_
        = QString(ok ? QStringLiteral("升级成功:") : QStringLiteral("升级失败:")) + addressAndImage(localAddress);
    step(100, resultText_);
    // Only success gets a box; a failure shows in the progress text alone.
    if (ok)
        boxes_->information(parentWidget_, windowText("提示"), windowText("升级成功,请重启设备!"));
    stopServerProgram();
    return ok ? Outcome::Succeeded : Outcome::Failed;
}
