// Stands in for logind's Manager on a private bus, where the real one cannot run: Inhibit answers
// with one end of a pipe, as logind does, and the hold lasts while any copy of that end is open.
// Requests() tells the test what it was asked and which holds are still there.
//   korvane-login1-peer <bus address>      prints "ready" once it owns its name
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QDBusUnixFileDescriptor();
        m_holds.push_back({QStringList{what, who, why, mode}.join(QLatin1Char('|')), fds[0]});
        // Ours is closed at once; the reply's copy goes to the caller.
        const QDBusUnixFileDescriptor handed(fds[1]);
        ::close(fds[1]);
        return handed;
    }

    // Each request as "what|who|why|mode|held" or "...|released", in the order they came.
    QStringList Requests() {
        QStringList answer;
        for (const Hold& hold : m_holds) {
            // The read end hangs up once every copy of the handed-out end is closed.
            pollfd p{hold.readEnd, POLLIN, 0};
            const bool released = ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
            answer << hold.request + (released ? QStringLiteral("|released") : QStringLiteral("|held"));
        }
        return answer;
    }

private:
    struct Hold {
        QString request;
        int readEnd;
    };
    std::vector<Hold> m_holds;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("peer"));
    Manager manager;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "login1 peer: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "login1_peer.moc"
