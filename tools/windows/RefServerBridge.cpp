// Lets Windows test programs under Wine drive the Linux reference server. Wine cannot hand pipes to
// a Linux process, so the Windows side (tests/windows/refserver_link.cpp) connects here instead:
// its first line holds the server's arguments as a JSON array, and from then on the connection is
// the server's standard input and output. One server per connection; it ends with the connection.
//   korvane-refserver-bridge SERVER_PROGRAM    prints "bridge PORT" once it listens on 127.0.0.1
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

void serve(QTcpSocket* socket, const QString& program) {
    auto* server = new QProcess(socket);
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto started = std::make_shared<bool>(false);

    QObject::connect(socket, &QTcpSocket::readyRead, socket, [=] {
        if (!*started) {
            if (!socket->canReadLine())
                return;
            const QJsonArray list = QJsonDocument::fromJson(socket->readLine()).array();
            QStringList arguments;
            for (const QJsonValue& v : list)
                arguments << v.toString();
            *started = true;
            server->start(program, arguments);
        }
        server->write(socket->readAll());
    });
    QObject::connect(server, &QProcess::readyReadStandardOutput, socket,
                     [=] { socket->write(server->readAllStandardOutput()); });
    // The link closing is the server's input ending, which stops it.
    QObject::connect(socket, &QTcpSocket::disconnected, server, [=] {
        server->closeWriteChannel();
        if (!server->waitForFinished(10000))
            server->kill();
        socket->deleteLater();
    });
    QObject::connect(server, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), socket, [=] {
        socket->write(server->readAllStandardOutput());
        socket->disconnectFromHost();
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: korvane-refserver-bridge SERVER_PROGRAM\n");
        return 2;
    }
    const QString program = app.arguments().at(1);
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "bridge: %s\n", qPrintable(listener.errorString()));
        return 1;
    }
    QObject::connect(&listener, &QTcpServer::newConnection, &app, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection())
            serve(socket, program);
    });
    std::printf("bridge %u\n", unsigned(listener.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
