#include "downloads/downloadfiles.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TstDownloadFiles : public QObject
{
    Q_OBJECT

private slots:
    void sanitised_data();
    void sanitised();
    void usableNames_data();
    void usableNames();
    void shortened_data();
    void shortened();
    void privateDirectory_data();
    void privateDirectory();
    void plainFileOrNothing_data();
    void plainFileOrNothing();
    void moveWithoutReplacing_data();
    void moveWithoutReplacing();
    void randomName();
    void pathsInUseAreKeptApart();

private:
    // Makes `kind` at `path`: "nothing", "file", "fifo", "link", "dangling link",
    // "link to a private directory", "private directory" or "open directory".
    static bool make(const QString &kind, const QString &path);

    QTemporaryDir root_ {TestSupport::TestEnvironment::root() + "/files-XXXXXX"};
};

bool TstDownloadFiles::make(const QString &kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("nothing"))
        return true;
    if (kind == QLatin1String("file")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("content") == 7;
    }
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(name.constData(), 0600) == 0;
    if (kind == QLatin1String("link"))
        return make(QStringLiteral("file"), path + ".target")
            && QFile::link(path + ".target", path);
    if (kind == QLatin1String("dangling link"))
        return QFile::link(path + ".nowhere", path);
    if (kind == QLatin1String("link to a private directory"))
        return make(QStringLiteral("private directory"), path + ".target")
            && QFile::link(path + ".target", path);
    if (kind == QLatin1String("private directory"))
        return ::mkdir(name.constData(), 0700) == 0;
    if (kind == QLatin1String("open directory"))
        return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 0755) == 0;
    return false;
}

// clang-format off
void TstDownloadFiles::sanitised_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("colon, slash and question mark") << "Live: Part 1/2?" << "Live Part 12";
    QTest::newRow("every refused character") << "a/b\\c:d*e?f\"g<h>i|j" << "abcdefghij";
    QTest::newRow("blanks and dots stay") << " .Song. " << " .Song. ";
    QTest::newRow("only refused characters") << "/\\:*?\"<>|" << "";
    QTest::newRow("CJK and emoji stay") << QString::fromUtf8("歌 \xF0\x9F\x8E\xB5") << QString::fromUtf8("歌 \xF0\x9F\x8E\xB5");
    QTest::newRow("NUL goes") << QString("nul" + QString(QChar(0)) + ".mp3") << "nul.mp3";
    QTest::newRow("newline, tab, escape, unit separator and DEL go") << QString("a\nb\tc" + QString(QChar(0x1b)) + "d" + QChar(0x1f) + "e" + QChar(0x7f)) << "abcde";
    QTest::newRow("C1 controls go, their neighbours stay") << QString(QString(QChar(0x7e)) + QChar(0x80) + "x" + QChar(0x9f) + QChar(0xa0)) << QString(QString("~x") + QChar(0xa0));
}
// clang-format on

void TstDownloadFiles::sanitised()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(DownloadFiles::sanitised(title), name);
}

// clang-format off
void TstDownloadFiles::usableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("usable");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("dot and blank") << ". " << true;
    QTest::newRow("hidden name") << ".song" << true;
    QTest::newRow("plain name") << "Song" << true;
}
// clang-format on

void TstDownloadFiles::usableNames()
{
    QFETCH(QString, name);
    QFETCH(bool, usable);
    QCOMPARE(DownloadFiles::isUsableName(name), usable);
}

// clang-format off
void TstDownloadFiles::shortened_data()
{
    const QString cjk(100, QChar(0x6B4C)); // 3 bytes each in UTF-8
    const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5"); // 4 bytes, two UTF-16 units
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("reserved");
    QTest::addColumn<QString>("cut");
    QTest::newRow("short name stays") << "Song" << 4 << "Song";
    QTest::newRow("255 ASCII bytes, nothing reserved") << QString(255, 'a') << 0 << QString(255, 'a');
    QTest::newRow("256 ASCII bytes lose one") << QString(256, 'a') << 0 << QString(255, 'a');
    QTest::newRow("room for .mp3") << QString(300, 'a') << 4 << QString(251, 'a');
    QTest::newRow("CJK cut at a character") << cjk << 4 << QString(83, QChar(0x6B4C));
    QTest::newRow("CJK that fits exactly") << QString(85, QChar(0x6B4C)) << 0 << QString(85, QChar(0x6B4C));
    QTest::newRow("emoji never split") << QString(250, 'a') + note + note << 4 << QString(250, 'a');
    QTest::newRow("emoji that fits") << QString(247, 'a') + note + "b" << 4 << QString(247, 'a') + note;
    QTest::newRow("two-byte letters") << QString(200, QChar(0x00E9)) << 5 << QString(125, QChar(0x00E9));
    QTest::newRow("lone surrogate counts as three bytes") << QString(249, 'a') + QChar(0xD83C) + "b" << 4 << QString(249, 'a');
    QTest::newRow("no room at all") << "Song" << 255 << "";
}
// clang-format on

void TstDownloadFiles::shortened()
{
    QFETCH(QString, name);
    QFETCH(int, reserved);
    QFETCH(QString, cut);
    const QString result = DownloadFiles::shortened(name, reserved);
    QCOMPARE(result, cut);
    QVERIFY(DownloadFiles::utf8Size(result) <= DownloadFiles::kMaxFileNameBytes - reserved);
}

// clang-format off
void TstDownloadFiles::privateDirectory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("create"); // ensured, or only checked
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason"); // %1 is the path
    QTest::newRow("made when missing") << "nothing" << true << true << "";
    QTest::newRow("missing, not made") << "nothing" << false << false << "No such file or directory";
    QTest::newRow("private directory") << "private directory" << false << true << "";
    QTest::newRow("private directory, asked to make") << "private directory" << true << true << "";
    QTest::newRow("directory open to others") << "open directory" << true << false << "%1 is open to other users";
    QTest::newRow("file in its place") << "file" << true << false << "%1 is not a private directory";
    QTest::newRow("link to a private directory") << "link to a private directory" << true << false << "%1 is not a private directory";
    QTest::newRow("dangling link") << "dangling link" << true << false << "%1 is not a private directory";
}
// clang-format on

void TstDownloadFiles::privateDirectory()
{
    QFETCH(QString, kind);
    QFETCH(bool, create);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);
    const QString path = root_.path() + "/dir-" + QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(make(kind, path));
    QString given;
    QCOMPARE(create ? DownloadFiles::ensurePrivateDirectory(path, &given)
                    : DownloadFiles::checkPrivateDirectory(path, &given),
             accepted);
    QCOMPARE(given, reason.contains("%1") ? reason.arg(QDir::toNativeSeparators(path)) : reason);
    if (accepted) {
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
}

// clang-format off
void TstDownloadFiles::plainFileOrNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("present");
    QTest::newRow("nothing") << "nothing" << true << false;
    QTest::newRow("regular file") << "file" << true << true;
    QTest::newRow("FIFO") << "fifo" << false << true;
    QTest::newRow("link to a file") << "link" << false << true;
    QTest::newRow("dangling link") << "dangling link" << false << true;
    QTest::newRow("directory") << "private directory" << false << true;
}
// clang-format on

void TstDownloadFiles::plainFileOrNothing()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QFETCH(bool, present);
    const QString path = root_.path() + "/entry-" + QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(make(kind, path));
    QString reason;
    QCOMPARE(DownloadFiles::plainFileOrNothing(path, &reason), accepted);
    QCOMPARE(reason,
             accepted ? QString() : QDir::toNativeSeparators(path) + " is not a regular file");
    QCOMPARE(DownloadFiles::present(path), present);
}

// clang-format off
void TstDownloadFiles::moveWithoutReplacing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("move");
    QTest::newRow("free name") << "file" << "nothing" << int(DownloadFiles::Move::Done);
    QTest::newRow("name taken by a file") << "file" << "file" << int(DownloadFiles::Move::Taken);
    QTest::newRow("name taken by a dangling link") << "file" << "dangling link" << int(DownloadFiles::Move::Taken);
    QTest::newRow("name taken by a directory") << "file" << "private directory" << int(DownloadFiles::Move::Taken);
    QTest::newRow("no source") << "nothing" << "nothing" << int(DownloadFiles::Move::Failed);
}
// clang-format on

void TstDownloadFiles::moveWithoutReplacing()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(int, move);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString from = root_.path() + "/from-" + tag;
    const QString to = root_.path() + "/to-" + tag;
    QVERIFY(make(source, from));
    QVERIFY(make(target, to));
    const QFileInfo before(to);
    QString reason;
    QCOMPARE(int(DownloadFiles::moveWithoutReplacing(from, to, &reason)), move);
    switch (DownloadFiles::Move(move)) {
    case DownloadFiles::Move::Done: {
        QVERIFY(!DownloadFiles::present(from));
        QFile moved(to);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("content"));
        break;
    }
    case DownloadFiles::Move::Taken:
        QVERIFY(DownloadFiles::present(from));
        QCOMPARE(QFileInfo(to).isSymLink(), before.isSymLink());
        QCOMPARE(QFileInfo(to).isDir(), before.isDir());
        QVERIFY(reason.isEmpty());
        break;
    case DownloadFiles::Move::Failed:
        QVERIFY(!reason.isEmpty());
        QVERIFY(!DownloadFiles::present(to));
        break;
    }
}

void TstDownloadFiles::randomName()
{
    const QString name = DownloadFiles::randomName();
    QCOMPARE(name.size(), 6);
    for (const QChar c : name)
        QVERIFY2(c.isLetterOrNumber() && c.unicode() < 0x80, qPrintable(name));
}

// The rows' temporary files and MP3 files are claimed in two sets that each stay for the
// process.
void TstDownloadFiles::pathsInUseAreKeptApart()
{
    const QString path = root_.path() + "/claimed";
    DownloadFiles::temporaryPathsInUse().insert(path);
    QVERIFY(DownloadFiles::temporaryPathsInUse().contains(path));
    QVERIFY(!DownloadFiles::mp3PathsInUse().contains(path));
    DownloadFiles::mp3PathsInUse().insert(path);
    DownloadFiles::temporaryPathsInUse().remove(path);
    QVERIFY(!DownloadFiles::temporaryPathsInUse().contains(path));
    QVERIFY(DownloadFiles::mp3PathsInUse().contains(path));
    DownloadFiles::mp3PathsInUse().remove(path);
}

TANDREL_TEST_MAIN(TstDownloadFiles)
#include "tst_downloadfiles.moc"
