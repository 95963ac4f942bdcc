#pragma once

// A pipe between the program and the session bus that can hold the bus's answers back, to stand for a
// credential store that makes the user answer a prompt first, or never answers at all. The store behind
// it is the real one.

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QTemporaryDir>

class BusRelay : public QObject
{
public:
    // Listens beside a private directory; address() is what the program is to use as its session bus.
    explicit BusRelay(const QString& busAddress)
    {
        const QString prefix = QStringLiteral("unix:path=");
        m_busPath = busAddress.startsWith(prefix)
                        ? busAddress.mid(prefix.size()).section(QLatin1Char(','), 0, 0)
                        : QString();
        m_server.listen(m_dir.filePath(QStringLiteral("bus")));
        connect(&m_server, &QLocalServer::newConnection, this, [this] { accept(); });
    }

    bool isListening() const { return !m_busPath.isEmpty() && m_server.isListening(); }
    QString address() const { return QStringLiteral("unix:path=") + m_server.fullServerName(); }

    // While held, what the bus says is kept back; release() lets it through, in order.
    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        for (Pair& pair : m_pairs) {
            pair.program->write(pair.keptBack);
            pair.keptBack.clear();
        }
    }

private:
    struct Pair
    {
        QLocalSocket* program;
        QLocalSocket* bus;
        QByteArray keptBack;
    };

    void accept()
    {
        while (QLocalSocket* program = m_server.nextPendingConnection()) {
            auto* bus = new QLocalSocket(this);
            bus->connectToServer(m_busPath);
            bus->waitForConnected(5000);
            const qsizetype index = m_pairs.size();
            m_pairs.append({program, bus, {}});
            connect(program, &QLocalSocket::readyRead, this,
                    [program, bus] { bus->write(program->readAll()); });
            connect(bus, &QLocalSocket::readyRead, this, [this, index] {
                Pair& pair = m_pairs[index];
                const QByteArray answer = pair.bus->readAll();
                if (m_held)
                    pair.keptBack += answer;
                else
                    pair.program->write(answer);
            });
        }
    }

    QTemporaryDir m_dir;
    QString m_busPath;
    QLocalServer m_server;
    QList<Pair> m_pairs;
    bool m_held = false;
};
