#pragma once

#include <QSet>
#include <QString>

// How the download rows name their files, and what they check before they write one.
namespace DownloadFiles {

// The most bytes a file name holds on the file systems the program writes to.
inline constexpr qsizetype kMaxFileNameBytes = 255;
// The ending of the MP3 files, and of the conversions' hidden outputs.
inline constexpr char kMp3Ending[] = ".mp3";

// `name` without the characters that file systems refuse or read as a path's parts, and
// without control characters.
QString sanitised(QString name);

// False for names that cannot name a file of their own: empty, "." and "..".
bool isUsableName(const QString &name);

qsizetype utf8Size(const QString &text);

// `name` cut, at a character boundary, to what a file name can hold besides
// `reservedBytes` of endings; file systems count a name's bytes in UTF-8.
QString shortened(const QString &name, qsizetype reservedBytes);

// True when `dir` is a directory of this user that no one else can enter; false, with the
// reason, otherwise.
bool checkPrivateDirectory(const QString &dir, QString *reason);

// Creates `dir` for this user alone when it is missing, then checks it as
// checkPrivateDirectory() does.
bool ensurePrivateDirectory(const QString &dir, QString *reason);

// False, with the reason, when something other than a regular file stands at `path`.
bool plainFileOrNothing(const QString &path, QString *reason);

// The reason given when something other than a regular file stands at `path`.
QString notRegularFile(const QString &path);

// Names of the temporary files and MP3 files that the rows in the list hold, so that two
// rows never write into one file.
QSet<QString> &temporaryPathsInUse();
QSet<QString> &mp3PathsInUse();

// Also true for a link that points nowhere: its name is taken all the same.
bool present(const QString &path);

// Six letters or digits, for a name that no file is likely to have.
QString randomName();

enum class Move { Done, Taken, Failed };

// Gives `from` the name `to` only while nothing has that name: a file that appeared
// there meanwhile is never replaced.
Move moveWithoutReplacing(const QString &from, const QString &to, QString *reason);

} // namespace DownloadFiles
