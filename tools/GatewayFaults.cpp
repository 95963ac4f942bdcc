#include "GatewayFaults.h"

namespace kovasim::sim {

namespace {
constexpr Decision sent = Decision::Sent;
constexpr Decision refused = Decision::Refused;
constexpr Decision unknown = Decision::Unknown;
constexpr Decision failed = Decision::Failed;
} // namespace

// A login without its cookie goes on, and the gateway refuses the send of a session it never opened. The
// confirmation's reply is not read, so a fault there costs nothing but its time limit. After the send
// request only an answer that has said its result decides; short of that, nobody knows.
const QList<FaultRow>& faultTable()
{
    // clang-format off
    static const QList<FaultRow> rows = {
        {Fault::None, "none", "no fault", sent, sent, sent, true},
        {Fault::RefuseLogin, "refuse-login", "refused login", refused, sent, sent, true},
        {Fault::RefuseSend, "refuse-send", "refused send", sent, sent, refused, false},
        {Fault::NoCookie, "no-cookie", "no cookie line", refused, sent, sent, true},
        {Fault::Pieces, "pieces", "in 1-byte pieces", sent, sent, sent, true},
        {Fault::ResetAfter, "reset-after", "reset after 10 bytes", refused, sent, unknown, true},
        {Fault::CloseWithoutData, "close-without-data", "end without data", refused, sent, unknown, true},
        {Fault::NeverAnswer, "never-answer", "never an answer", failed, failed, unknown, true},
        {Fault::Oversized, "oversized", "the decision beyond 1 MiB of body", refused, sent, unknown, true},
        {Fault::Garbage, "garbage", "no HTTP at all", refused, sent, refused, true},
        {Fault::KeepOpen, "keep-open", "left open", sent, sent, sent, true},
        {Fault::Endless, "endless", "endless after the decision", sent, sent, sent, true},
        {Fault::InterimOnly, "interim-only", "an interim answer alone", refused, sent, unknown, true},
        {Fault::ShortBody, "short-body", "a body short of its length", refused, sent, unknown, true},
        {Fault::CutResult, "cut-result", "cut inside the result line", sent, sent, unknown, true},
        {Fault::OversizedHeader, "oversized-header", "a header block beyond 1 MiB", refused, sent, unknown, true},
        {Fault::TwoLengths, "two-lengths", "two lengths that disagree, cut inside the result line", sent, sent, unknown, true},
        // Straight from the gateway, a page without a result is a refusal; through a proxy, whose own
        // answer it is, it is not (kovasim-send's proxy tests).
        {Fault::BadGateway, "bad-gateway", "a proxy's 502 Bad Gateway", refused, sent, refused, true},
    };
    // clang-format on
    return rows;
}

const FaultRow* faultRow(Fault fault)
{
    for (const FaultRow& row : faultTable()) {
        if (row.fault == fault)
            return &row;
    }
    return nullptr;
}

const FaultRow* faultRow(const QString& name)
{
    for (const FaultRow& row : faultTable()) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

Decision FaultCase::decision() const
{
    switch (exchange) {
    case Exchange::Login:
        return row->atLogin;
    case Exchange::Confirm:
        return row->atConfirm;
    case Exchange::Send:
        break;
    }
    return row->atSend;
}

// Before the send request, the SMS goes out exactly when the send goes on to its end.
bool FaultCase::taken() const
{
    return exchange == Exchange::Send ? row->takenAtSend : decision() == Decision::Sent;
}

QString FaultCase::name() const
{
    const char* at = exchange == Exchange::Login     ? "login"
                     : exchange == Exchange::Confirm ? "confirmation"
                                                     : "send";
    return QStringLiteral("%1: %2%3")
        .arg(QLatin1String(at), QLatin1String(row->description),
             lengthAnnounced ? QStringLiteral(", length announced") : QString());
}

void FaultCase::applyTo(Config& config) const
{
    config.fault = row->fault;
    config.faultOn = Exchanges(exchange);
    config.announceLength = lengthAnnounced;
}

QList<FaultCase> faultCases()
{
    QList<FaultCase> cases;
    for (const bool announced : {false, true}) {
        for (const FaultRow& row : faultTable()) {
            for (const Exchange exchange : {Exchange::Login, Exchange::Confirm, Exchange::Send})
                cases.append({&row, exchange, announced});
        }
    }
    return cases;
}

} // namespace kovasim::sim
