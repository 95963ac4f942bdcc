#pragma once

// How the tests and the fuzz targets look at replies from outside: the lines as a list, as the program
// cuts them, and whether a collector has decided.

#include "session/Replies.h"
#include "session/ReplyLines.h"

#include <QList>

namespace kovasim {

inline QList<QByteArray> replyLines(const QByteArray& reply)
{
    QList<QByteArray> lines;
    forEachReplyLine(reply, [&lines](QByteArrayView line) {
        lines.append(line.toByteArray());
        return false;
    });
    return lines;
}

// An empty piece changes nothing, and append() answers whether the collector has decided.
inline bool hasDecided(ReplyCollector& collector)
{
    return collector.append(QByteArray());
}

} // namespace kovasim
