/*
 * Runs this same test binary as a child process whose soft limit of open files is lowered to 160
 * before it executes, and has that child start 240 download rows at once through a
 * DownloadManager. lowLimit() sets the limits and the child's environment variable, starts the
 * child with the single function rowsOfAChildRun, and passes only if the child exits normally with
 * code 0 and reports that function as passed. In the child, rowsOfAChildRun() may first raise the
 * soft limit to the hard limit through OpenFileLimit, then waits until every row has stopped and
 * checks each row's result file against the fixture's stream.
 */
#include "core/openfilelimit.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/edittableview.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/files.h"
#include "tests/support/scopedpath.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace TestSupport;

namespace {

// Set for a child run of this test: "raise" raises the soft limit first, "keep" keeps it.
const char kChildVariable[] = "TANDREL_OPENFILES_CHILD";
// Far more rows than the child may open files, so that a row that keeps a file while it
// waits runs the process out of them.
constexpr int kRows = 240;
// Every child gets kLowLimit as its soft limit, and the "keep" row gets it as its hard limit too;
// kRaisedLimit caps the hard limit of the "raise" row.
constexpr rlim_t kLowLimit = 160;
constexpr rlim_t kRaisedLimit = 4096;
// Bounds both the parent's wait for the child and the child's wait for all its rows.
constexpr int kChildTimeoutMs = 280000;

} // namespace

class TstOpenFiles : public QObject, private DownloadFixture
{
    Q_OBJECT

private slots:
    void lowLimit_data();
    void lowLimit();
    void rowsOfAChildRun();
};

// The rows of a child started with a low limit of open files all finish.
void TstOpenFiles::lowLimit_data()
{
    // The mode is passed to the child unchanged through kChildVariable.
    QTest::addColumn<QByteArray>("mode");
    // Chooses the hard limit the child gets: 160, or the parent's own up to 4096.
    QTest::addColumn<bool>("raisedHardLimit");
    // clang-format off
    QTest::newRow("soft and hard limit alike, far below the rows") << QByteArray("keep") << false;
    QTest::newRow("soft limit raised to the hard limit") << QByteArray("raise") << true;
    // clang-format on
}

void TstOpenFiles::lowLimit()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, raisedHardLimit);
    rlimit own {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
    // For example, a parent hard limit of 1048576 gives min(1048576, 4096) = 4096 in the "raise"
    // row, one of 1024 gives 1024, and the "keep" row always gives 160.
    const rlim_t hard = raisedHardLimit ? std::min(own.rlim_max, kRaisedLimit) : kLowLimit;
    // Only the "raise" row can skip here, when the parent's own hard limit is below 160.
    if (hard < kLowLimit)
        QSKIP("the hard limit of open files is lower than the test's");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QString::fromLatin1(mode));
    // Turns debug messages off in the child, whose merged output is read whole and printed on
    // failure.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The modifier runs in the child after fork and before exec, so the limit holds from the new
    // program's start; if it cannot be set, the child exits with code 2, which the exit-code check
    // below reports.
    child.setChildProcessModifier([hard] {
        const rlimit limit {kLowLimit, hard};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(2);
    });
    // Naming one test function makes QtTest run only rowsOfAChildRun in the child.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("rowsOfAChildRun")});
    QVERIFY(child.waitForFinished(kChildTimeoutMs));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    // A skipped function also exits with code 0, so the PASS line is what shows the rows really
    // ran.
    QVERIFY2(output.contains("PASS   : TstOpenFiles::rowsOfAChildRun()"), output.constData());
}

void TstOpenFiles::rowsOfAChildRun()
{
    const QByteArray mode = qgetenv(kChildVariable);
    // An ordinary run, without the variable, has no low limit to test against.
    if (mode.isEmpty())
        QSKIP("only a child run of lowLimit() has its rows");
    if (mode == "raise") {
        QVERIFY(OpenFileLimit::raiseToHardLimit());
        rlimit limit {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        // After raising, soft and hard limit must be equal.
        QCOMPARE(limit.rlim_cur, limit.rlim_max);
    }
    startSite();
    setUp();
    {
        // The inner scope ends the path, view and manager before tearDown().
        ScopedPath path(pathWithCopyingTranscoder());
        EditTableView view;
        view.resize(781, 400);
        DownloadManager manager(&view);
        view.show();
        for (int i = 0; i < kRows; ++i)
            manager.add(newVideo(QStringLiteral("Row %1").arg(i + 1)));
        const QList<DownloadItem *> &rows = manager.items();
        // A row that stopped with an error also ends the wait, so the loop below can report it by
        // name and info text instead of timing out.
        const auto ended = [&rows] {
            return rows.size() == kRows && std::all_of(rows.begin(), rows.end(), [](auto *row) {
                       return row->isFinished() || !row->isRunning();
                   });
        };
        // On a time-out the message gives how many rows exist.
        QVERIFY2(QTest::qWaitFor(ended, kChildTimeoutMs), qPrintable(QString::number(rows.size())));
        for (const DownloadItem *row : rows)
            QVERIFY2(row->isFinished(), qPrintable(row->name() + ": " + row->infoText()));
        // Row titles match those given to newVideo, and each row's mp3 must hold exactly the
        // fixture's stream bytes.
        for (int i = 0; i < kRows; ++i)
            QCOMPARE(sha1(fileBytes(mp3(QStringLiteral("Row %1").arg(i + 1)))), sha1(stream_));
        manager.removeAllItems();
        // Delivers pending deferred deletions before the view and manager go out of scope.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    tearDown();
}

TANDREL_TEST_MAIN(TstOpenFiles)
#include "tst_openfiles.moc"
