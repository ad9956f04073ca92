// The FpgaUpdate library loaded the way an outside program would: by name,
// in a process that has no Qt application object.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"

namespace {

// UDP sockets this process holds on local port `port`.
int ownUdpSocketsOnPort(quint16 port)
{
    QSet<QString> inodes;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = QFile::symLinkTarget(fd.filePath());
        if (link.contains("socket:["))
            inodes.insert(link.section('[', 1).section(']', 0, 0));
    }
    int count = 0;
    for (const char* table : { "/proc/self/net/udp", "/proc/self/net/udp6" }) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        while (!f.atEnd()) {
            const QStringList cols = QString::fromLatin1(f.readLine()).simplified().split(' ');
            if (cols.size() < 10)
                continue;
            const quint16 localPort = quint16(cols[1].section(':', 1).toUInt(nullptr, 16));
            if (localPort == port && inodes.contains(cols[9]))
                ++count;
        }
    }
    return count;
}

// Whether this process can bind 127.0.0.1:69 now (root only); another
// program may hold it for a moment, so a busy port is tried again.
bool port69Bindable(bool* privileged)
{
    *privileged = true;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(69);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int err = errno;
        close(s);
        if (r == 0)
            return true;
        if (err == EACCES) {
            *privileged = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

class TestFpgaUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void loadsAndWarns();
};

void TestFpgaUpdate::loadsAndWarns()
{
    QVERIFY(!QCoreApplication::instance());
    const QByteArray path = QFile::encodeName(testsupport::binDir() + "/libFpgaUpdate.so");
    void* lib = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(lib, dlerror());

    // Loading ran the library's start-up, which must leave port 69 alone.
    QCOMPARE(ownUdpSocketsOnPort(69), 0);
    bool privileged = false;
    const bool bindable = port69Bindable(&privileged);
    if (privileged)
        QVERIFY2(bindable, "UDP port 69 stays busy after loading the library");

    using SetFpgaFn = int (*)();
    auto setFpga = reinterpret_cast<SetFpgaFn>(dlsym(lib, "SetFPGA"));
    QVERIFY2(setFpga, "SetFPGA is not exported by name");
    QCOMPARE(dlsym(lib, "_Z7SetFPGAv"), nullptr); // C linkage, no mangled twin

    // The box is dismissed from the application the library creates: the
    // watcher hands a closer to it once it exists.
    QString boxText, boxTitle;

    std::atomic<bool> done { false };
    std::function<void()> closer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(20, qApp, closer);
            return;
        }
        boxText = box->text();
        boxTitle = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    };
    std::thread watcher([&] {
        for (int i = 0; i < 1000 && !done; ++i) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(app, closer, Qt::QueuedConnection);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const int result = setFpga();
    done = true;
    watcher.join();
    // Deep copies: the library's own strings go when it is unloaded.
    const QString text = QString::fromUtf16(boxText.utf16());
    boxText.clear();
    boxTitle.clear();
    closer = nullptr;
    QCOMPARE(result, -2);
    QCOMPARE(text, QStringLiteral("Warning Firmware Update Start!!"));
    QVERIFY(!QCoreApplication::instance()); // the caller's process is left as it was
    QCOMPARE(ownUdpSocketsOnPort(69), 0);
    QCOMPARE(dlclose(lib), 0);
}

QTEST_APPLESS_MAIN(TestFpgaUpdate)
#include "tst_fpgaupdate.moc"
