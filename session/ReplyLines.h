#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kovasim {

// How a reply is cut into lines: at CR, LF or CR LF (one line end, not two); the first NUL ends the
// text; bytes after the last line end form a last line; an empty line counts; an empty text has none.
// Calls visit(line) for each line, as views into the reply, until visit returns true. It walks the text
// once and copies nothing, so the cost per byte is the same for any size of reply.
template <typename Visitor> void forEachReplyLine(const QByteArray& reply, Visitor&& visit)
{
    const qsizetype nul = reply.indexOf('\0');
    const qsizetype end = nul < 0 ? reply.size() : nul;
    const char* text = reply.constData();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const char byte = text[i];
        if (byte != '\r' && byte != '\n')
            continue;
        if (visit(QByteArrayView(text + lineStart, i - lineStart)))
            return;
        if (byte == '\r' && i + 1 < end && text[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < end)
        visit(QByteArrayView(text + lineStart, end - lineStart));
}

} // namespace kovasim
