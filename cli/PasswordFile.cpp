#include "cli/PasswordFile.h"

#include "core/RegularFile.h"

#include <QDir>

namespace kovasim {

namespace {

QString named(const QString& path)
{
    // It begins the sentence that follows "Kein Passwort: ".
    return QStringLiteral("Die Passwortdatei „%1“").arg(QDir::toNativeSeparators(path));
}

PasswordFile refused(const QString& path, const QString& reason)
{
    return {nullptr, named(path) + QLatin1Char(' ') + reason};
}

const QString notAPlainFile = QStringLiteral("ist keine gewöhnliche Datei.");

} // namespace

// A password file is refused when others could read it, as ssh refuses such a key; on Windows the user's
// own folders are private through their access lists, and there are no mode bits to check.
PasswordFile openPasswordFile(const QString& path)
{
    RegularFile opened = openRegularFile(path);
    switch (opened.problem) {
    case RegularFile::Problem::None:
        break;
    case RegularFile::Problem::Missing:
        return refused(path, QStringLiteral("gibt es nicht."));
    case RegularFile::Problem::NotPermitted:
        return refused(path, QStringLiteral("ist für Sie nicht lesbar (keine Berechtigung)."));
    case RegularFile::Problem::NotRegular:
        return refused(path, notAPlainFile);
    case RegularFile::Problem::Other:
        return refused(path, QStringLiteral("lässt sich nicht lesen: %1.").arg(opened.errorText));
    }
    constexpr int readableByOthers = 0044;
    if (opened.permissionBits >= 0 && (opened.permissionBits & readableByOthers) != 0) {
        const QString mode = QString::number(opened.permissionBits, 8).rightJustified(4, QLatin1Char('0'));
        return refused(path, QStringLiteral("kann auch von anderen gelesen werden (Modus %1); nur der "
                                            "Eigentümer darf sie lesen können (chmod 600).")
                                 .arg(mode));
    }
    return {std::move(opened.file), {}};
}

} // namespace kovasim
