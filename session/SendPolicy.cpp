/*
 * Keeps the memory behind the question whether an SMS may go out. beforeSend() only reads it,
 * started() puts the order into m_running, and ended() takes it out again and files it by its
 * outcome, so a started() must come before each ended() that is to count.
 */
#include "session/SendPolicy.h"

#include "session/Message.h"

namespace kovasim {

namespace {
SendPolicy::Sms smsOf(const SendOrder& order, const QDateTime& at = QDateTime())
{
    return {order.prefix, order.number, messageBytes(order.message), at};
}
} // namespace

bool SendPolicy::Sms::isSameSmsAs(const Sms& other) const
{
    return prefix == other.prefix && number == other.number && messageBytes == other.messageBytes;
}

SendPolicy::Answer SendPolicy::beforeSend(const SendOrder& order) const
{
    if (m_running)
        return {Decision::Busy};
    const Sms sms = smsOf(order);
    // Newest first, so that the first match is the most recent one.
    for (auto unknown = m_unknown.crbegin(); unknown != m_unknown.crend(); ++unknown) {
        if (unknown->isSameSmsAs(sms))
            return {Decision::AskFirst, *unknown};
    }
    return {Decision::Send};
}

void SendPolicy::started(const SendOrder& order, const QDateTime& at)
{
    m_running = smsOf(order, at);
}

void SendPolicy::ended(SendOutcome::Kind kind)
{
    if (!m_running)
        return;
    // Empties m_running, so the next click is no longer Busy.
    const Sms sms = *std::exchange(m_running, std::nullopt);
    switch (kind) {
    case SendOutcome::Kind::Unknown:
        // Repeats are not merged: an SMS twice unknown stands here twice, and removeIf() below
        // takes out both.
        m_unknown.append(sms);
        while (m_unknown.size() > unknownLimit)
            m_unknown.removeFirst();
        break;
    case SendOutcome::Kind::Sent:
    case SendOutcome::Kind::Refused:
        m_unknown.removeIf([&sms](const Sms& unknown) { return unknown.isSameSmsAs(sms); });
        break;
    case SendOutcome::Kind::Failed:
        break;
    }
}

} // namespace kovasim
