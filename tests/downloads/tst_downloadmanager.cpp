#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmodel.h"
#include "downloads/edittableview.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/logcapture.h"
#include "tests/support/openedurls.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace TestSupport;

namespace {

// Counts the paint events of the objects it filters.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

constexpr int kWaitMs = 60000;

QStringList titlesOf(const QSignalSpy &spy)
{
    QStringList titles;
    for (const QList<QVariant> &arguments : spy)
        titles.append(arguments.at(0).toString());
    return titles;
}

} // namespace

class TstDownloadManager : public QObject, private DownloadFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void newRowIsStartedAt32High();
    void pausedRowThenFinished();
    void clearingLeavesTheTemporaryFiles();
    void clearingAnEmptyList();
    void answersThatComeTogether();
    void clearingALongList();
    void settledListLeavesTheLoopIdle();
    void rowsAddedBelowTheViewLeaveItsRowsAlone();
    void rowsStillToComeAtExit();
    void closeButtonRemovesItsRowAndFile();
    void modelRemovesNothing();
    void foreignRows();
    void resolution_data();
    void resolution();
    void streamAddressUserStaysOutOfTheLog();

private:
    DownloadItem *addRow(const QString &title);
    DownloadItem *addRunningRow(const QString &title);
    DownloadItem *addPausedRow(const QString &title);
    QStringList answerTogether(const QString &stem, int count);
    QByteArray streamRange() const;

    std::unique_ptr<EditTableView> view_;
    std::unique_ptr<DownloadManager> manager_;
};

void TstDownloadManager::initTestCase()
{
    startSite();
}

void TstDownloadManager::init()
{
    setUp();
    view_ = std::make_unique<EditTableView>();
    view_->resize(781, 200);
    manager_ = std::make_unique<DownloadManager>(view_.get());
    view_->show();
}

void TstDownloadManager::cleanup()
{
    manager_->removeAllItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    manager_.reset();
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tearDown();
}

DownloadItem *TstDownloadManager::addRow(const QString &title)
{
    const qsizetype before = manager_->items().size();
    manager_->add(newVideo(title));
    if (!QTest::qWaitFor([&] { return manager_->items().size() > before; }, kWaitMs))
        return nullptr;
    return manager_->items().last();
}

// The Range header of the first stream request recorded, or a null array before there is one.
QByteArray TstDownloadManager::streamRange() const
{
    for (const LocalSite::RecordedRequest &request : server_.requests()) {
        if (request.url.path() == QLatin1String(kStreamPath))
            return request.header("Range").isNull() ? QByteArray("") : request.header("Range");
    }
    return QByteArray();
}

// A row that has written the first part of its stream and goes on slowly.
DownloadItem *TstDownloadManager::addRunningRow(const QString &title)
{
    slowStreams();
    DownloadItem *row = addRow(title);
    if (!row
        || !QTest::qWaitFor([&] { return QFileInfo(row->temporaryFileName()).size() > 0; },
                            kWaitMs))
        return nullptr;
    return row;
}

DownloadItem *TstDownloadManager::addPausedRow(const QString &title)
{
    DownloadItem *row = addRunningRow(title);
    if (!row)
        return nullptr;
    stopButton(row)->click();
    return row->isRunning() ? nullptr : row;
}

// Resolves `count` videos titled "`stem` 1", "`stem` 2", ... and has their answers reach the
// manager together, in that order; the titles, or none when a video could not be resolved.
QStringList TstDownloadManager::answerTogether(const QString &stem, int count)
{
    QStringList titles;
    QList<Video *> videos;
    for (int i = 0; i < count; ++i) {
        titles.append(QStringLiteral("%1 %2").arg(stem).arg(i + 1));
        Video *video = resolvedVideo(titles.last());
        if (!video)
            return {};
        connect(video, &Video::gotStreamUrl, manager_.get(), &DownloadManager::gotUrl);
        videos.append(video);
    }
    for (Video *video : std::as_const(videos))
        emit video->gotStreamUrl(video->streamUrl());
    return titles;
}

void TstDownloadManager::construction()
{
    QVERIFY(!view_->showGrid());
    QVERIFY(view_->verticalHeader()->isHidden());
    QVERIFY(view_->horizontalHeader()->isHidden());
    QVERIFY(view_->alternatingRowColors());
    QVERIFY(view_->horizontalHeader()->stretchLastSection());
    QCOMPARE(view_->model(), manager_->model());
    QVERIFY(!manager_->parent());
    QVERIFY(!manager_->model()->parent());
    QCOMPARE(manager_->model()->rowCount(), 0);
    QCOMPARE(static_cast<QAbstractItemModel *>(manager_->model())->columnCount(), 1);
    QCOMPARE(manager_->baseDirectory(), QStringLiteral("/tmp//"));
    QCOMPARE(manager_->activeItems(), 0);
    QVERIFY(!manager_->hasUnfinished());
    QVERIFY(!manager_->containsVideo(entry_->title, entry_->duration));

    const QMetaObject *meta = manager_->metaObject();
    QCOMPARE(meta->className(), "DownloadManager");
    QCOMPARE(meta->method(meta->methodOffset()).methodSignature(),
             QByteArray("itemFinished(QString)"));
    QStringList slotNames;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Slot)
            slotNames.append(QString::fromLatin1(meta->method(i).methodSignature()));
    }
    QCOMPARE(slotNames,
             QStringList({"add(Video*)", "removeAllItems()", "gotUrl(QUrl)", "errorUrl(QString)",
                          "updateRow(DownloadItem*)", "updateRow()", "removeItem()",
                          "switchItemState()"}));
    QCOMPARE(manager_->model()->metaObject()->className(), "DownloadModel");
}

void TstDownloadManager::newRowIsStartedAt32High()
{
    TestSupport::LogCapture log;
    slowStreams();
    QSignalSpy inserted(manager_->model(), &QAbstractItemModel::rowsInserted);
    DownloadItem *row = addRow(QStringLiteral("Fresh Row"));
    QVERIFY(row);

    // The row is running before the event loop has turned: started by the insertion.
    QVERIFY(row->isRunning());
    QCOMPARE(row->infoText(), QStringLiteral("Connecting..."));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 0);
    QCOMPARE(manager_->model()->rowCount(), 1);
    QCOMPARE(view_->rowHeight(0), 32);
    QCOMPARE(view_->indexWidget(manager_->model()->index(0, 0)), row);
    QCOMPARE(row->parentWidget(), view_->viewport());
    QCOMPARE(manager_->activeItems(), 1);

    const QStringList got = log.startingWith(QStringLiteral("Got url: "));
    QCOMPARE(got.size(), 1);
    QVERIFY(got.first().contains(QLatin1String("videoplayback")));
    QVERIFY(log.contains(QStringLiteral("start item:  \"Fresh Row\"")));
    QVERIFY(server_.waitForRequest());
    QTRY_VERIFY_WITH_TIMEOUT(!server_.requests().isEmpty()
                                 && server_.requests().last().url.path()
                                     == QLatin1String(kStreamPath),
                             kWaitMs);

    // Progress keeps the row at its height.
    QTRY_VERIFY_WITH_TIMEOUT(row->infoText().contains(QLatin1String(" of ")), kWaitMs);
    QCOMPARE(view_->rowHeight(0), 32);
    QCOMPARE(manager_->model()->index(0, 0).data(Qt::ToolTipRole).toString(), row->infoText());
}

// One row through pause, resume and completion: the list's queries, its tooltip and the
// report of the finished row.
void TstDownloadManager::pausedRowThenFinished()
{
    const QString title = QStringLiteral("Luna Moth");
    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    QPointer<DownloadItem> row = addPausedRow(title);
    QVERIFY(row);
    QAbstractItemModel *model = manager_->model();
    const QModelIndex index = model->index(0, 0);

    QVERIFY(!row->isRunning());
    QCOMPARE(row->infoText(), QStringLiteral("Paused"));
    QVERIFY(manager_->hasUnfinished());
    QVERIFY(manager_->containsVideo(title, entry_->duration));
    QVERIFY(!manager_->containsVideo(title, entry_->duration + 1));
    QVERIFY(!manager_->containsVideo(title.toUpper(), entry_->duration));
    QVERIFY(!manager_->containsVideo(QStringLiteral("luna moth"), entry_->duration));
    QCOMPARE(index.data(Qt::ToolTipRole).toString(), QStringLiteral("Paused"));
    QVERIFY(!index.data(Qt::DisplayRole).isValid());
    QCOMPARE(model->flags(index),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    QCOMPARE(model->flags(model->index(1, 0)), Qt::NoItemFlags);
    QVERIFY(!model->index(1, 0).data(Qt::ToolTipRole).isValid());

    std::unique_ptr<QMimeData> mime(model->mimeData({index}));
    QCOMPARE(mime->urls(), QList<QUrl>({QUrl::fromLocalFile(row->temporaryFileName())}));
    QCOMPARE(finished.count(), 0);

    // Resumed through the stop button, at full speed.
    server_.clearFaults();
    server_.clearRequests();
    stopButton(row)->click();
    QVERIFY(row->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kWaitMs);
    QVERIFY(streamRange().startsWith("bytes="));

    QCOMPARE(titlesOf(finished), QStringList({title}));
    QVERIFY(!manager_->hasUnfinished());
    QVERIFY(manager_->containsVideo(title, entry_->duration));
    QVERIFY(!index.data(Qt::ToolTipRole).isValid());
    QCOMPARE(model->flags(index),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                 | Qt::ItemIsDragEnabled);
    QCOMPARE(view_->rowHeight(0), 32);
    const QString written = mp3("Luna Moth");
    QVERIFY(QFile::exists(written));
    QVERIFY(lastsAsTheStream(written));

    // The open button opens the file and is no pause: the row stays finished.
    QSignalSpy switched(row.data(), &DownloadItem::itemStateSwitched);
    TestSupport::OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    stopButton(row)->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(written)}));
    QCOMPARE(switched.count(), 0);
    QVERIFY(row->isFinished());

    // Any later status change of a finished row reports it again.
    emit row->statusChanged();
    QCOMPARE(titlesOf(finished), QStringList({title, title}));

    manager_->removeAllItems();
    QCOMPARE(titlesOf(finished), QStringList({title, title, title}));
    QVERIFY(!manager_->containsVideo(title, entry_->duration));
    QVERIFY(!manager_->hasUnfinished());
}

void TstDownloadManager::clearingLeavesTheTemporaryFiles()
{
    const QStringList titles {"First Light", "Second Wind", "Third Eye"};
    QList<QPointer<DownloadItem>> rows;
    QStringList temporaryFiles;
    for (const QString &title : titles) {
        DownloadItem *row = addRunningRow(title);
        QVERIFY(row);
        rows.append(row);
        temporaryFiles.append(row->temporaryFileName());
    }
    stopButton(rows.at(1))->click(); // a paused row among running ones
    QVERIFY(!rows.at(1)->isRunning());
    QCOMPARE(manager_->activeItems(), 3);

    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    QSignalSpy removed(manager_->model(), &QAbstractItemModel::rowsRemoved);
    manager_->removeAllItems();

    QCOMPARE(titlesOf(finished), titles);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 2);
    QCOMPARE(manager_->model()->rowCount(), 0);
    QVERIFY(manager_->items().isEmpty());
    QVERIFY(!manager_->hasUnfinished());
    for (const QPointer<DownloadItem> &row : std::as_const(rows)) {
        QVERIFY(row);
        QVERIFY(!row->isRunning());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<DownloadItem> &row : std::as_const(rows))
        QVERIFY(!row);
    for (const QString &file : std::as_const(temporaryFiles))
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));

    // A later download of one of the titles resumes from its file.
    server_.clearFaults();
    server_.clearRequests();
    DownloadItem *again = addRow(titles.at(0));
    QVERIFY(again);
    QCOMPARE(again->temporaryFileName(), temporaryFiles.at(0));
    QByteArray range;
    QTRY_VERIFY_WITH_TIMEOUT(!(range = streamRange()).isNull(), kWaitMs);
    QVERIFY(range.startsWith("bytes="));
    QVERIFY(range != "bytes=0-");
}

void TstDownloadManager::clearingAnEmptyList()
{
    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    QSignalSpy removed(manager_->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy aboutToRemove(manager_->model(), &QAbstractItemModel::rowsAboutToBeRemoved);
    manager_->removeAllItems();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(aboutToRemove.count(), 0);
}

// Answers that come together make their rows over turns of the event loop, in the order
// they came; the list counts every one of them from the start.
void TstDownloadManager::answersThatComeTogether()
{
    constexpr int kRows = 60;
    slowStreams();
    const QStringList titles = answerTogether(QStringLiteral("Together"), kRows);
    QCOMPARE(titles.size(), kRows);
    QVERIFY(manager_->containsVideo(titles.last(), entry_->duration));
    QVERIFY(manager_->hasUnfinished());
    QTRY_COMPARE_WITH_TIMEOUT(manager_->items().size(), kRows, kWaitMs);
    QStringList made;
    for (int row = 0; row < kRows; ++row) {
        const DownloadItem *item = manager_->items().at(row);
        made.append(item->video()->title());
        QCOMPARE(view_->indexWidget(manager_->model()->index(row, 0)), item);
        QCOMPARE(view_->rowHeight(row), 32);
    }
    QCOMPARE(made, titles);
}

// A list too long to clear in one call leaves the list at once and the view from the top, a
// slice a turn: its rows are stopped, reported in row order and deleted, and a row made
// meanwhile stays, below them in the view and then alone.
void TstDownloadManager::clearingALongList()
{
    constexpr int kRows = 250;
    DownloadManager::setTurnBudgetForTesting(1); // a row a turn
    slowStreams();
    QStringList titles;
    QList<QPointer<DownloadItem>> rows;
    for (int i = 0; i < kRows; ++i) {
        titles.append(QStringLiteral("Long List %1").arg(i + 1));
        auto *row = new DownloadItem(newVideo(titles.last()), nullptr);
        manager_->addItem(row);
        rows.append(row);
    }
    QAbstractItemModel *model = manager_->model();
    QCOMPARE(model->rowCount(), kRows);

    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    manager_->removeAllItems();
    QVERIFY(manager_->items().isEmpty());
    QVERIFY(!manager_->hasUnfinished());
    QVERIFY(!manager_->containsVideo(titles.first(), entry_->duration));

    auto *meanwhile = new DownloadItem(newVideo(QStringLiteral("Came Meanwhile")), nullptr);
    manager_->addItem(meanwhile);
    QCOMPARE(manager_->items(), QList<DownloadItem *>({meanwhile}));
    QVERIFY(manager_->hasUnfinished());
    int slices = 0;
    bool shownInPlace = true;
    QObject watch;
    connect(model, &QAbstractItemModel::rowsRemoved, &watch,
            [&](const QModelIndex &, int first, int last) {
                ++slices;
                const int shown = model->rowCount();
                shownInPlace = shownInPlace && first == 0 && last < kRows
                    && view_->indexWidget(model->index(shown - 1, 0)) == meanwhile;
            });
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), kRows, kWaitMs);
    QCOMPARE(model->rowCount(), 1);
    QVERIFY(shownInPlace);
    QVERIFY(slices > 1);
    QCOMPARE(titlesOf(finished), titles);
    QCOMPARE(view_->indexWidget(model->index(0, 0)), meanwhile);
    QCOMPARE(view_->rowHeight(0), 32);
    QCOMPARE(model->index(0, 0).data(Qt::ToolTipRole).toString(), meanwhile->infoText());
    QVERIFY(meanwhile->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(rows.begin(), rows.end(),
                                         [](const QPointer<DownloadItem> &row) { return !row; }),
                             kWaitMs);
    DownloadManager::setTurnBudgetForTesting(0);
}

// Once its rows have come, the list leaves the event loop asleep.
void TstDownloadManager::settledListLeavesTheLoopIdle()
{
    QVERIFY(addPausedRow(QStringLiteral("Resting")));
    QTest::qWait(100);
    const auto threadCpuMs = [] {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    const double before = threadCpuMs();
    QTest::qWait(500);
    const double spentMs = threadCpuMs() - before;
    QVERIFY2(spentMs < 50, qPrintable(QStringLiteral("%1 ms").arg(spentMs)));
}

// A row added below the view shows nowhere in it: the names of the rows in view, which no
// transfer changes, are not painted again.
void TstDownloadManager::rowsAddedBelowTheViewLeaveItsRowsAlone()
{
    constexpr int kRows = 10;
    slowStreams();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    for (int i = 0; i < kRows; ++i)
        manager_->addItem(new DownloadItem(newVideo(QStringLiteral("Early %1").arg(i)), nullptr));
    settle();
    const QList<QLabel *> inView =
        view_->viewport()->findChildren<QLabel *>(QStringLiteral("fileNameLabel"));
    QVERIFY(!inView.isEmpty());
    PaintCounter names;
    for (QLabel *label : inView)
        label->installEventFilter(&names);
    QVERIFY(view_->rowAt(view_->viewport()->height() - 1) < kRows - 1);

    for (int i = 0; i < kRows; ++i) {
        manager_->addItem(new DownloadItem(newVideo(QStringLiteral("Later %1").arg(i)), nullptr));
        settle();
    }
    QCOMPARE(names.paints, 0);
}

// Rows still to come when the program ends leave as the list's rows do: none is made, and no
// download starts.
void TstDownloadManager::rowsStillToComeAtExit()
{
    DownloadManager::setTurnBudgetForTesting(1);
    slowStreams();
    const QStringList titles = answerTogether(QStringLiteral("At Exit"), 4);
    QCOMPARE(titles.size(), 4);
    QCOMPARE(manager_->items().size(), 1);
    // The close question counts them as downloads under way.
    QVERIFY(manager_->hasUnfinished());
    DownloadItem *made = manager_->items().first();
    stopButton(made)->click();

    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(titlesOf(finished), titles.mid(1));
    QTest::qWait(100);
    QCOMPARE(manager_->items(), QList<DownloadItem *>({made}));
    QVERIFY(!made->isRunning());
    QVERIFY(!manager_->containsVideo(titles.last(), entry_->duration));
    DownloadManager::setTurnBudgetForTesting(0);
}

void TstDownloadManager::closeButtonRemovesItsRowAndFile()
{
    TestSupport::LogCapture log;
    QPointer<DownloadItem> first = addRunningRow(QStringLiteral("Gone Soon"));
    QVERIFY(first);
    QPointer<DownloadItem> second = addPausedRow(QStringLiteral("Stays Here"));
    QVERIFY(second);
    const QString firstFile = first->temporaryFileName();
    const QString secondFile = second->temporaryFileName();

    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    closeButton(first)->click();

    QVERIFY(log.contains(QStringLiteral("remove item:  \"Gone Soon\"")));
    QCOMPARE(titlesOf(finished), QStringList({"Gone Soon"}));
    QVERIFY(!QFile::exists(firstFile));
    QVERIFY(QFileInfo(secondFile).size() > 0);
    QCOMPARE(manager_->model()->rowCount(), 1);
    QCOMPARE(manager_->items(), QList<DownloadItem *>({second.data()}));
    QCOMPARE(view_->indexWidget(manager_->model()->index(0, 0)), second.data());
    QVERIFY(first); // deleted later, not inside its own click
    QVERIFY(!first->isRunning());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);

    // A paused row can be removed as well.
    closeButton(second)->click();
    QCOMPARE(titlesOf(finished), QStringList({"Gone Soon", "Stays Here"}));
    QVERIFY(!QFile::exists(secondFile));
    QCOMPARE(manager_->model()->rowCount(), 0);
}

void TstDownloadManager::modelRemovesNothing()
{
    DownloadItem *row = addPausedRow(QStringLiteral("Unmoved"));
    QVERIFY(row);
    QAbstractItemModel *model = manager_->model();

    QVERIFY(model->removeRows(0, 1));
    QVERIFY(model->removeRow(0));
    view_->removeAll();
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->selectRow(0);
    view_->setFocus();
    QTest::keyClick(view_.get(), Qt::Key_Delete);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(manager_->items(), QList<DownloadItem *>({row}));
    QVERIFY(QFileInfo(row->temporaryFileName()).size() > 0);

    // A child index is no place for rows.
    QVERIFY(!model->removeRows(0, 1, model->index(0, 0)));
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);
}

// Signals of rows the list does not hold change nothing.
void TstDownloadManager::foreignRows()
{
    TestSupport::LogCapture log;
    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    auto stranger = std::make_unique<DownloadItem>(newVideo("Stranger"), nullptr);

    manager_->updateRow(stranger.get());
    QCOMPARE(log.count(QStringLiteral("-1==row")), 1);

    connect(stranger.get(), &DownloadItem::itemRemoved, manager_.get(),
            &DownloadManager::removeItem);
    closeButton(stranger.get())->click();
    QVERIFY(log.contains(QStringLiteral("remove item:  \"Stranger\"")));

    // Without a row as sender the slots do nothing.
    manager_->updateRow();
    manager_->removeItem();
    manager_->switchItemState();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(manager_->model()->rowCount(), 0);
    QCOMPARE(log.count(QStringLiteral("-1==row")), 1);
}

void TstDownloadManager::resolution_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("failingRequests");
    QTest::addColumn<bool>("getsRow");
    QTest::addColumn<int>("errors");

    QTest::newRow("stream found") << "All" << 0 << true << 0;
    QTest::newRow("watch page without video id") << "NoId" << 0 << false << 1;
    QTest::newRow("no variant answers") << "Unavailable" << 0 << false << 1;
    QTest::newRow("no stream of a usable definition") << "HdOnly" << 0 << false << 1;
    QTest::newRow("a failed request, then the next variant's stream") << "All" << 1 << true << 1;
    QTest::newRow("every request fails") << "All" << -1 << false << 5;
    // clang-format on
}

// A stream that cannot be found is reported once, at the end of the resolution; a failed
// request on the way is only logged, since the next variant may still find the stream.
void TstDownloadManager::resolution()
{
    QFETCH(QString, kind);
    QFETCH(int, failingRequests);
    QFETCH(bool, getsRow);
    QFETCH(int, errors);

    TestSupport::LogCapture log;
    slowStreams();
    if (failingRequests != 0)
        failVideoInfoRequests(failingRequests);
    LocalSite::Formats formats = LocalSite::Formats::All;
    const bool hasFormats = LocalSite::formatsFromName(kind, &formats);
    const LocalSite::CatalogVideo *entry = server_.catalog().firstWith(formats);
    QVERIFY(entry);
    const QString title = QStringLiteral("Resolution ") + kind;
    Video *video = newVideo(title, entry);
    if (!hasFormats)
        video->setWebpage(QUrl("https://www.youtube.com/watch?v=" + entry->id));

    QSignalSpy failed(manager_.get(), &DownloadManager::resolveFailed);
    QSignalSpy finished(manager_.get(), &DownloadManager::itemFinished);
    manager_->add(video);

    if (getsRow) {
        QTRY_COMPARE_WITH_TIMEOUT(manager_->items().size(), qsizetype(1), kWaitMs);
        QCOMPARE(manager_->items().first()->video(), video);
        QCOMPARE(log.startingWith(QStringLiteral("Got url: ")).size(), 1);
    } else {
        QVERIFY(failed.count() == 1 || failed.wait(kWaitMs));
        QCOMPARE(failed.at(0).at(0).toString(), title);
        QVERIFY(!video->isResolving());
        QCOMPARE(manager_->items().size(), qsizetype(0));
        QVERIFY(log.startingWith(QStringLiteral("Got url: ")).isEmpty());
    }
    const QStringList errorLines = log.startingWith(QStringLiteral("ERROR: "));
    QCOMPARE(errorLines.size(), errors);
    if (failingRequests != 0)
        QVERIFY(errorLines.first().contains(QLatin1String("Network error: ")));
    QCOMPARE(failed.count(), getsRow ? 0 : 1);
    QCOMPARE(finished.count(), 0);
    if (!getsRow)
        delete video; // the list never took it
}

void TstDownloadManager::streamAddressUserStaysOutOfTheLog()
{
    TestSupport::LogCapture log;
    manager_->gotUrl(QUrl("http://someone:secret@127.0.0.1:8080/videoplayback?id=x"));
    QCOMPARE(log.startingWith(QStringLiteral("Got url: ")),
             QStringList("Got url:  QUrl(\"http://127.0.0.1:8080/videoplayback?id=x\")"));
}

TANDREL_TEST_MAIN(TstDownloadManager)
#include "tst_downloadmanager.moc"
