/*
 * Turns control events and commands into single lines of JSON and back, so two processes can
 * exchange them over a line-based connection. An encoder looks up the kind's wire name in a table
 * and adds the fields that kind carries; the matching decoder parses the line, finds the kind by
 * name and reads the same fields through a FieldReader. Problems are not thrown but written as
 * text into the decoded result, where the first one found stays. A caller must therefore check
 * that text before using the decoded values. No state is kept between calls.
 */
#include "GatewayControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>

#include <algorithm>
#include <limits>

namespace kovasim::sim {

namespace {

using EventKind = ControlEvent::Kind;
using CommandKind = ControlCommand::Kind;

// Pairs an event kind with its name on the wire; the encoder searches by kind, the decoder by
// name.
struct EventName
{
    EventKind kind;
    const char* name;
};

// A new event kind needs a row here as well as a case in both encodeEvent and decodeEvent:
// encodeEvent uses the row it finds without checking for the end of the table.
constexpr EventName eventNames[] = {
    {EventKind::Listening, "listening"},
    {EventKind::Connection, "connection"},
    {EventKind::Request, "request"},
    {EventKind::Sms, "sms"},
    {EventKind::Finished, "finished"},
    {EventKind::Rejected, "rejected"},
    {EventKind::Refused, "refused"},
    {EventKind::Filler, "filler"},
    {EventKind::Ack, "ack"},
};

struct CommandName
{
    CommandKind kind;
    const char* name;
};

// As with the events, each command kind needs its row, since encodeCommand uses the search result
// directly.
constexpr CommandName commandNames[] = {
    {CommandKind::SetConfig, "setConfig"},
    {CommandKind::ClearLog, "clearLog"},
};

// Maps each byte to the character of the same number, so byte 0xE9 becomes U+00E9 and
// FieldReader::latin1() gets the same byte back. Reading the bytes as UTF-8 instead would lose
// those that are no valid UTF-8.
QString latin1Text(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// The enum's own names (Q_ENUM_NS), so the wire cannot fall behind a new value.
template <typename Enum> QString keyOf(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

// Writes the set as a list of names, in the order the enum declares them: Login with Send (1 | 4 =
// 5) gives ["Login","Send"], and an empty set gives an empty array.
QJsonArray exchangeKeys(Exchanges exchanges)
{
    const QMetaEnum meta = QMetaEnum::fromType<Exchange>();
    QJsonArray keys;
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (exchanges.testFlag(static_cast<Exchange>(meta.value(i))))
            keys.append(QString::fromLatin1(meta.key(i)));
    }
    return keys;
}

// The field names must match those readConfig() asks for. It demands every one of them, so
// defaults are written out too, and a field added here alone is ignored on the other side.
QJsonObject configObject(const Config& config)
{
    QJsonArray accounts;
    for (const Account& account : config.accounts)
        accounts.append(QJsonObject{{QStringLiteral("login"), latin1Text(account.login)},
                                    {QStringLiteral("password"), latin1Text(account.password)}});
    return QJsonObject{
        {QStringLiteral("accounts"), accounts},
        {QStringLiteral("host"), latin1Text(config.host)},
        {QStringLiteral("fault"), keyOf(config.fault)},
        {QStringLiteral("faultOn"), exchangeKeys(config.faultOn)},
        {QStringLiteral("pieceSize"), config.pieceSize},
        {QStringLiteral("pieceDelayMs"), config.pieceDelayMs},
        {QStringLiteral("resetAfterBytes"), config.resetAfterBytes},
        {QStringLiteral("oversizedBytes"), qint64(config.oversizedBytes)},
        {QStringLiteral("answerDelayMs"), config.answerDelayMs},
        {QStringLiteral("announceLength"), config.announceLength},
    };
}

// The line end marks the end of a message. Compact output has no line breaks of its own, and one
// inside a string, as in an SMS text, is escaped, so the object cannot be split.
QByteArray jsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Reads the fields of one JSON object; the first problem sticks, and every later read gives a default.
class FieldReader
{
public:
    // Several readers may share one problem string, as readConfig() does for the config and its
    // accounts, so the first problem among all of them is kept. The context goes in front of the
    // field name in the message.
    FieldReader(const QJsonObject& object, QString* problem, const QString& context = QString())
        : m_object(object), m_problem(problem), m_context(context)
    {
    }

    QJsonValue value(const char* key)
    {
        // Undefined means the field is absent. A JSON null is a value, so it passes here and then
        // fails the type check of the calling method.
        const QJsonValue found = m_object.value(QLatin1String(key));
        if (found.isUndefined())
            fail(key, QStringLiteral("is missing"));
        return found;
    }

    QString text(const char* key)
    {
        const QJsonValue found = value(key);
        if (!found.isUndefined() && !found.isString())
            fail(key, QStringLiteral("is no string"));
        return found.toString();
    }

    QByteArray latin1(const char* key)
    {
        const QString found = text(key);
        // This must come before toLatin1(), which cannot represent such characters and would
        // quietly change them: a euro sign (U+20AC) is reported rather than turned into some other
        // byte.
        if (std::any_of(found.cbegin(), found.cend(), [](QChar c) { return c.unicode() > 0xFF; }))
            fail(key, QStringLiteral("holds a character beyond U+00FF, which stands for no byte"));
        return found.toLatin1();
    }

    QByteArray base64(const char* key)
    {
        // Without the abort option the decoder skips characters outside the alphabet, and damaged
        // text would pass as different bytes. An empty string is valid and gives no bytes.
        const auto decoded =
            QByteArray::fromBase64Encoding(text(key).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(key, QStringLiteral("is no base64"));
        return decoded.decoded;
    }

    // Both limits are included. Any failure gives 0, even where 0 is outside the range: with
    // limits 1 and 65535, 70000 is reported and 0 returned, so a caller can narrow the result
    // without overflow.
    qint64 integer(const char* key, qint64 min, qint64 max)
    {
        // min is never the lowest qint64, which stands for "no whole number" here.
        constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
        const QJsonValue found = value(key);
        // toInteger() gives the marker for a string, a null or a fraction such as 1.5, so the one
        // check below covers wrong types as well as the range.
        const qint64 number = found.toInteger(notWhole);
        if (found.isUndefined())
            return 0;
        if (number == notWhole || number < min || number > max) {
            fail(key, QStringLiteral("wants a whole number from %1 to %2").arg(min).arg(max));
            return 0;
        }
        return number;
    }

    // Takes only JSON true and false; 1 or "true" is reported and read as false.
    bool boolean(const char* key)
    {
        const QJsonValue found = value(key);
        if (!found.isUndefined() && !found.isBool())
            fail(key, QStringLiteral("is no truth value"));
        return found.toBool();
    }

    // Looks the name up in the enum's own meta data, the counterpart of keyOf(). An unknown name
    // gives the value 0, which is Fault::None for a fault and no flag at all for an Exchange.
    template <typename Enum> Enum key(const char* name)
    {
        const QString found = text(name);
        bool known = false;
        const int value = QMetaEnum::fromType<Enum>().keyToValue(found.toLatin1().constData(), &known);
        if (!known)
            fail(name, QStringLiteral("names no %1: \"%2\"")
                           .arg(QString::fromLatin1(QMetaEnum::fromType<Enum>().enumName()), found));
        return known ? static_cast<Enum>(value) : Enum{};
    }

    // A missing or wrong field gives an empty array, so a caller's loop over it simply does not
    // run.
    QJsonArray array(const char* key)
    {
        const QJsonValue found = value(key);
        if (!found.isUndefined() && !found.isArray())
            fail(key, QStringLiteral("is no array"));
        return found.toArray();
    }

    QJsonObject object(const char* key)
    {
        const QJsonValue found = value(key);
        if (!found.isUndefined() && !found.isObject())
            fail(key, QStringLiteral("is no object"));
        return found.toObject();
    }

    // Tells of a problem from any reader sharing the string, or one set before this reader was
    // made, not just of this reader's own.
    bool failed() const { return !m_problem->isEmpty(); }

    void fail(const char* key, const QString& what)
    {
        // An empty string is the only sign of success, so a later problem must not replace the
        // first. All three parts go into one arg() call, because chained calls would also replace
        // a "%1" that came in with the quoted input. A result reads: config: "host" is missing.
        if (m_problem->isEmpty())
            *m_problem = QStringLiteral("%1\"%2\" %3").arg(m_context, QLatin1String(key), what);
    }

private:
    // Held by value, so a reader can be built from a temporary object, as readConfig() does.
    QJsonObject m_object;
    // Not owned; the string must outlive the reader.
    QString* m_problem;
    QString m_context;
};

// Reads on after a problem, so the returned config may mix real values with defaults; it is only
// usable if problem is still empty.
Config readConfig(const QJsonObject& object, QString* problem)
{
    constexpr qint64 intMin = std::numeric_limits<int>::min();
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    FieldReader fields(object, problem, QStringLiteral("config: "));
    Config config;
    const QJsonArray accounts = fields.array("accounts");
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QString context = QStringLiteral("config: account %1: ").arg(i + 1);
        if (!accounts.at(i).isObject()) {
            // There is no object to build a reader on, so the rule that the first problem stays is
            // applied by hand.
            if (problem->isEmpty())
                *problem = context + QStringLiteral("is no object");
            break;
        }
        FieldReader account(accounts.at(i).toObject(), problem, context);
        config.accounts.append({account.latin1("login"), account.latin1("password")});
    }
    config.host = fields.latin1("host");
    config.fault = fields.key<Fault>("fault");
    // A fresh Config has all three exchanges set (1 | 2 | 4 = 7), and the loop only adds flags.
    // Without clearing, ["Send"] would still give 7 instead of 4.
    config.faultOn = {};
    const QJsonArray faultOn = fields.array("faultOn");
    for (const QJsonValue& exchange : faultOn) {
        // Wrapping the bare element in an object with one field lets key() check its type and
        // name, and the message then reads: config: an element of "faultOn" names no Exchange.
        FieldReader element(QJsonObject{{QStringLiteral("faultOn"), exchange}}, problem,
                            QStringLiteral("config: an element of "));
        config.faultOn |= element.key<Exchange>("faultOn");
    }
    // The limits here are those of int, so that the casts lose nothing; whether a value makes
    // sense, such as a negative size, is not judged.
    config.pieceSize = static_cast<int>(fields.integer("pieceSize", intMin, intMax));
    config.pieceDelayMs = static_cast<int>(fields.integer("pieceDelayMs", intMin, intMax));
    config.resetAfterBytes = static_cast<int>(fields.integer("resetAfterBytes", intMin, intMax));
    // One above the lowest value, because integer() keeps the lowest qint64 as its own marker.
    config.oversizedBytes = fields.integer("oversizedBytes", std::numeric_limits<qsizetype>::min() + 1,
                                           std::numeric_limits<qsizetype>::max());
    config.answerDelayMs = static_cast<int>(fields.integer("answerDelayMs", intMin, intMax));
    config.announceLength = fields.boolean("announceLength");
    return config;
}

// The line's object, or the problem why there is none.
QJsonObject objectOf(const QByteArray& line, QString* problem)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        *problem = QStringLiteral("no JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset);
    else if (!document.isObject())
        *problem = QStringLiteral("no JSON object");
    // The object is empty for both problems, and also for a valid "{}", so callers must go by the
    // problem and not by the object.
    return document.object();
}

} // namespace

QByteArray encodeEvent(const ControlEvent& event)
{
    const auto name = std::find_if(std::cbegin(eventNames), std::cend(eventNames),
                                   [&](const EventName& known) { return known.kind == event.kind; });
    QJsonObject object{{QStringLiteral("event"), QLatin1String(name->name)}};
    switch (event.kind) {
    case EventKind::Listening:
        object.insert(QStringLiteral("port"), event.port);
        break;
    case EventKind::Request:
        object.insert(QStringLiteral("bytes"), QString::fromLatin1(event.request.toBase64()));
        break;
    case EventKind::Sms:
        object.insert(QStringLiteral("login"), latin1Text(event.sms.login));
        object.insert(QStringLiteral("precode"), latin1Text(event.sms.precode));
        object.insert(QStringLiteral("recipient"), latin1Text(event.sms.recipient));
        object.insert(QStringLiteral("text"), event.sms.text);
        break;
    case EventKind::Refused:
        object.insert(QStringLiteral("exchange"), keyOf(event.exchange));
        object.insert(QStringLiteral("reason"), event.reason);
        break;
    case EventKind::Rejected:
        object.insert(QStringLiteral("reason"), event.reason);
        break;
    case EventKind::Filler:
        object.insert(QStringLiteral("sent"), event.fillerSent);
        break;
    case EventKind::Ack:
        object.insert(QStringLiteral("id"), event.command);
        // A missing "problem" field is how success is told; decodeEvent() then leaves the reason
        // as it was.
        if (!event.reason.isEmpty())
            object.insert(QStringLiteral("problem"), event.reason);
        break;
    case EventKind::Connection:
    case EventKind::Finished:
        break;
    }
    return jsonLine(object);
}

QByteArray encodeCommand(const ControlCommand& command)
{
    const auto name = std::find_if(std::cbegin(commandNames), std::cend(commandNames),
                                   [&](const CommandName& known) { return known.kind == command.kind; });
    QJsonObject object{{QStringLiteral("command"), QLatin1String(name->name)},
                       {QStringLiteral("id"), command.id}};
    if (command.kind == CommandKind::SetConfig)
        object.insert(QStringLiteral("config"), configObject(command.config));
    return jsonLine(object);
}

DecodedEvent decodeEvent(const QByteArray& line)
{
    DecodedEvent decoded;
    const QJsonObject object = objectOf(line, &decoded.problem);
    if (!decoded.problem.isEmpty())
        return decoded;
    FieldReader fields(object, &decoded.problem);
    const QString name = fields.text("event");
    const auto known =
        std::find_if(std::cbegin(eventNames), std::cend(eventNames),
                     [&](const EventName& event) { return name == QLatin1String(event.name); });
    // The kind decides which fields to read, so nothing more can be done without it. If the name
    // itself was missing, that earlier problem stays in place.
    if (known == std::cend(eventNames)) {
        fields.fail("event", QStringLiteral("names no event: \"%1\"").arg(name));
        return decoded;
    }
    ControlEvent& event = decoded.event;
    event.kind = known->kind;
    switch (event.kind) {
    case EventKind::Listening:
        event.port = static_cast<quint16>(fields.integer("port", 1, 65535));
        break;
    case EventKind::Request:
        event.request = fields.base64("bytes");
        break;
    case EventKind::Sms:
        // Values in braces are evaluated from left to right, so the leftmost bad field is the one
        // reported. The text is read as a full string because decoded Windows-1252 can hold
        // characters beyond U+00FF, which latin1() refuses.
        event.sms = Sms{fields.latin1("login"), fields.latin1("precode"), fields.latin1("recipient"),
                        fields.text("text")};
        break;
    case EventKind::Refused:
        event.exchange = fields.key<Exchange>("exchange");
        event.reason = fields.text("reason");
        break;
    case EventKind::Rejected:
        event.reason = fields.text("reason");
        break;
    case EventKind::Filler:
        event.fillerSent = fields.integer("sent", 0, std::numeric_limits<qint64>::max());
        break;
    case EventKind::Ack:
        // Allows 0 although commands count from 1: decodeCommand() leaves 0 for an id it cannot
        // read, and an answer carrying that 0 must still decode.
        event.command = fields.integer("id", 0, std::numeric_limits<qint64>::max());
        // Asked for only if present, since text() would report its absence. This is the problem
        // the other side had with a command, not one with this line.
        if (object.contains(QLatin1String("problem")))
            event.reason = fields.text("problem");
        break;
    case EventKind::Connection:
    case EventKind::Finished:
        break;
    }
    return decoded;
}

DecodedCommand decodeCommand(const QByteArray& line)
{
    DecodedCommand decoded;
    const QJsonObject object = objectOf(line, &decoded.problem);
    if (!decoded.problem.isEmpty())
        return decoded;
    FieldReader fields(object, &decoded.problem);
    ControlCommand& command = decoded.command;
    // Read before the name and the config, so that a command which fails later still carries its
    // id for the answer.
    command.id = fields.integer("id", 1, std::numeric_limits<qint64>::max());
    const QString name = fields.text("command");
    const auto known =
        std::find_if(std::cbegin(commandNames), std::cend(commandNames),
                     [&](const CommandName& command) { return name == QLatin1String(command.name); });
    if (known == std::cend(commandNames)) {
        fields.fail("command", QStringLiteral("names no command: \"%1\"").arg(name));
        return decoded;
    }
    command.kind = known->kind;
    // After an earlier problem the command is unusable anyway, so the config is left at its
    // defaults. readConfig() writes to the same problem string, which makes a bad config fail the
    // whole command.
    if (command.kind == CommandKind::SetConfig && !fields.failed())
        command.config = readConfig(fields.object("config"), &decoded.problem);
    return decoded;
}

} // namespace kovasim::sim
