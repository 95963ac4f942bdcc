// Reply evaluation on a 1 MiB and a 10 MiB reply: the time per byte has to stay the same, so a long reply
// costs in proportion and never more.

#include "BenchSupport.h"

#include "session/Replies.h"

#include <QCoreApplication>

using namespace kovasim;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;
constexpr qsizetype pieceSize = 64 * 1024;
constexpr double lowestRatio = 0.8;
constexpr double highestRatio = 1.2;

// A send reply as a gateway page looks: header block, a long page of short lines, the result at the end.
QByteArray sendReply(qsizetype size)
{
    const QByteArray head = QByteArrayLiteral(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n\r\n"
        "<html><head><title>Kovasim WebSMS</title></head>\r\n<body>\r\n<table class=\"verlauf\">\r\n");
    const QByteArray tail = QByteArrayLiteral(
        "</table>\r\n<form name=\"status\"><input type=\"hidden\" name=\"state\" value=\"result=0&count=1\">"
        "</form>\r\n<p>Ihre SMS wurde versendet.</p>\r\n</body></html>\r\n");
    QByteArray reply;
    reply.reserve(size);
    reply += head;
    for (int row = 0; reply.size() + tail.size() < size; ++row) {
        QByteArray line =
            "<tr><td>" + QByteArray::number(row) + "</td><td>0664 1234567</td><td>Hallo</td></tr>\r\n";
        reply += line.left(size - tail.size() - reply.size());
    }
    return reply + tail;
}

struct Timing
{
    double evaluationMs = 0;
    double collectorMs = 0;
};

// Both evaluations over the whole text, then the collector fed as the socket would feed it.
Timing evaluate(const QByteArray& reply, bool* consistent)
{
    Timing timing;
    qint64 start = bench::nowNs();
    const bool sent = isSmsSent(reply);
    const bool cookie = extractCookie(reply).has_value();
    timing.evaluationMs = bench::msBetween(start, bench::nowNs());

    start = bench::nowNs();
    ReplyCollector collector;
    collector.reset(ReplyCollector::Kind::Send);
    for (qsizetype at = 0; at < reply.size(); at += pieceSize) {
        if (collector.append(reply.mid(at, pieceSize)))
            break;
    }
    timing.collectorMs = bench::msBetween(start, bench::nowNs());
    *consistent = sent && !cookie;
    return timing;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : 15;
    const QByteArray small = sendReply(mebibyte);
    const QByteArray large = sendReply(10 * mebibyte);

    QList<double> smallEvaluation, smallCollector, largeEvaluation, largeCollector;
    bool consistent = true;
    for (int run = -1; run < runs; ++run) { // run -1 warms the caches and the allocator up
        bool ok = false;
        const Timing smallTiming = evaluate(small, &ok);
        consistent = consistent && ok;
        const Timing largeTiming = evaluate(large, &ok);
        consistent = consistent && ok;
        if (run < 0)
            continue;
        smallEvaluation << smallTiming.evaluationMs;
        smallCollector << smallTiming.collectorMs;
        largeEvaluation << largeTiming.evaluationMs;
        largeCollector << largeTiming.collectorMs;
    }
    if (!consistent)
        std::printf("note: a reply was not judged \"sent\" by every evaluation\n");

    // Time per byte of the 10 MiB reply over time per byte of the 1 MiB reply.
    const auto perByteRatio = [](const QList<double>& large, const QList<double>& small) {
        return bench::median(large) / 10 / bench::median(small);
    };
    const auto report = [&](const QString& name, const QList<double>& large, const QList<double>& small) {
        const double ratio = perByteRatio(large, small);
        std::printf("%s: 1 MiB %.3f ms, 10 MiB %.3f ms, per-byte ratio %.3f\n", qPrintable(name),
                    bench::median(small), bench::median(large), ratio);
        bench::printFigure(name, ratio, QStringLiteral("0.8..1.2"),
                           ratio >= lowestRatio && ratio <= highestRatio,
                           QStringLiteral("1 MiB %1 ms, 10 MiB %2 ms (medians of %3)")
                               .arg(bench::median(small), 0, 'f', 3)
                               .arg(bench::median(large), 0, 'f', 3)
                               .arg(runs));
    };
    report(QStringLiteral("4 reply evaluation (isSmsSent+extractCookie)"), largeEvaluation, smallEvaluation);
    // The collector keeps at most its cap of one reply, so a larger reply costs no more than 1 MiB does:
    // bounded by design, not a linearity figure.
    std::printf("collector, 64 KiB pieces, stops at its 1 MiB cap: 1 MiB %.3f ms, 10 MiB %.3f ms\n",
                bench::median(smallCollector), bench::median(largeCollector));
    return 0;
}
