/*
 * Picks and holds the name of a row's MP3 file. choose() tests the current name against files on
 * disk and against the shared set of claimed paths, steps to a free "-N" when needed, and moves
 * this object's claim to the chosen path. The destructor gives that claim back.
 */
#include "mp3name.h"

#include "downloadfiles.h"

#include <QFileInfo>

using DownloadFiles::kMp3Ending;
using DownloadFiles::mp3PathsInUse;
using DownloadFiles::present;
using DownloadFiles::shortened;
using DownloadFiles::utf8Size;

namespace { } // namespace

Mp3Name::Mp3Name(const QString &baseName) : baseName_(baseName), name_(withSuffix(0)) { }

Mp3Name::~Mp3Name()
{
    mp3PathsInUse().remove(claimed_);
}

QString Mp3Name::fileName() const
{
    return name_ + QLatin1String(kMp3Ending);
}

QString Mp3Name::pathIn(const QString &dir) const
{
    return pathOf(dir, name_);
}

bool Mp3Name::choose(const QString &dir, bool recheck)
{
    // A path is taken when a file exists there or another row claims it; this object's own claim
    // never blocks it.
    const auto taken = [this, &dir](const QString &name) {
        const QString path = pathOf(dir, name);
        return present(path) || (path != claimed_ && mp3PathsInUse().contains(path));
    };
    bool changed = false;
    if (taken(name_)) {
        // A recheck resumes past the earlier suffix: with suffix_ 2 it tries -3, then -4;
        // otherwise it starts at -1.
        int i = recheck ? suffix_ : 0;
        QString candidate;
        do {
            ++i;
            candidate = withSuffix(i);
        } while (taken(candidate));
        changed = candidate != name_;
        name_ = candidate;
        suffix_ = i;
    }
    const QString path = pathOf(dir, name_);
    if (path != claimed_) {
        mp3PathsInUse().remove(claimed_);
        claimed_ = path;
        mp3PathsInUse().insert(claimed_);
    }
    return changed;
}

QString Mp3Name::withSuffix(int suffix) const
{
    const QString tail = suffix > 0 ? QStringLiteral("-%1").arg(suffix) : QString();
    // shortened() is given room for the tail's UTF-8 bytes plus the ending.
    return shortened(baseName_, utf8Size(tail) + qsizetype(qstrlen(kMp3Ending))) + tail;
}

QString Mp3Name::pathOf(const QString &dir, const QString &name) const
{
    return QFileInfo(dir + QLatin1Char('/') + name + QLatin1String(kMp3Ending)).absoluteFilePath();
}
