// The FpgaUpdate library: one exported entry, SetFPGA, and a load-time check
// of the server socket that leaves nothing bound.
#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "CTavixvSock.h"
#include "FpgaUpdate.h"
#include "TftpEngine.h"

namespace {

class CFpgaUpdateApp
{
public:
    CFpgaUpdateApp()
    {
        port = 69;
        address = TftpEngine::firstHostAddress();
        directory = QStringLiteral("c:\\");
        // Created and released at once: loading the library must not hold
        // the TFTP port.
        CTavixvSock probe;
        probe.bind(QHostAddress(address.isEmpty() ? QStringLiteral("127.0.0.1") : address), port);
        probe.close();
    }

    QString address;
    quint16 port = 0;
    QString directory;
};

CFpgaUpdateApp theApp;

} // namespace

extern "C" FPGAUPDATE_EXPORT int SetFPGA()
{
    // A caller without a GUI application gets one for the box's lifetime.
    static int argc = 1;
    static char name[] = "FpgaUpdate";
    static char* argv[] = { name, nullptr };
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance())
        own = std::make_unique<QApplication>(argc, argv);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("FPGA"), QStringLiteral("Warning Firmware Update Start!!"),
        QMessageBox::Ok);
    box.exec();
    return -2;
}
