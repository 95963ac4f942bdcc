#pragma once

#include "session/Requests.h"
#include "session/SendSession.h"

#include <optional>
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace kovasim {

// What a Send click whose checks have passed may do, apart from any window: one SMS on the wire at a time,
// and an SMS whose earlier send may have arrived is not sent again unasked. It knows every SMS of this run
// whose outcome nobody knows (the most recent unknownLimit), each as its recipient and the bytes it put on
// the wire, with its time: what differs only where the gateway cannot see it (a line ended by Shift+Enter
// rather than Enter, one final line break more) is the same SMS. A sent SMS asks nothing: a second press
// after "SMS gesendet" is the user's own.
//
//   at a click                   decision
//   an SMS is on the wire        Busy: nothing starts
//   it repeats an unknown SMS    AskFirst, naming the most recent of them
//   otherwise                    Send
//
//   the send ended               the unknown SMS of the run
//   Unknown                      it joins them; the oldest goes beyond unknownLimit
//   Sent, Refused                the same SMS leaves them: the gateway has told what became of it
//   Failed                       unchanged: nothing went out
class SendPolicy
{
public:
    static constexpr int unknownLimit = 20;

    struct Sms
    {
        QString prefix;
        QString number;
        QByteArray messageBytes; // as the send request carries them
        QDateTime sentAt;

        bool isSameSmsAs(const Sms& other) const;
    };

    enum class Decision { Send, AskFirst, Busy };
    struct Answer
    {
        Decision decision = Decision::Send;
        std::optional<Sms> earlier = std::nullopt; // for AskFirst: the unknown SMS it repeats
    };

    Answer beforeSend(const SendOrder& order) const;
    // The send of the order has started at that time.
    void started(const SendOrder& order, const QDateTime& at);
    void ended(SendOutcome::Kind kind);

    bool isRunning() const { return m_running.has_value(); }
    // Oldest first.
    const QList<Sms>& unknownSms() const { return m_unknown; }

private:
    std::optional<Sms> m_running;
    QList<Sms> m_unknown;
};

} // namespace kovasim
