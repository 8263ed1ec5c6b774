// The chart page: the input is the body of the chart page. Twenty video-title links start
// the listing, whose single-entry requests go to an in-process localsite.

#include "fuzzsupport.h"

#include "core/settingsstore.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "site/youtubesearch.h"

#include <QList>
#include <QMetaObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCoreApplicationWithLocalSite();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray page = FuzzSupport::input(data, size);
    // Every input starts with an empty video cache, so that it always runs the same way.
    SettingsStore *store = SettingsStore::instance();
    for (const QString &key : store->keys())
        store->setValue(key, {});
    FuzzSupport::localSite()->clearRequests();

    auto *search = new YouTubeSearch;
    QList<Video *> published;
    QObject::connect(search, &YouTubeSearch::gotVideo, search, [&published](Video *video) {
        FuzzSupport::check(!published.contains(video), "a video published twice");
        published.append(video);
    });
    int finishedCount = 0;
    QObject::connect(search, &YouTubeSearch::finished, search,
                     [&finishedCount](int) { ++finishedCount; });

    const bool invoked = QMetaObject::invokeMethod(search, "parseTop100Results",
                                                   Qt::DirectConnection, Q_ARG(QByteArray, page));
    FuzzSupport::check(invoked, "parseTop100Results(QByteArray) is not a slot");
    FuzzSupport::drainNetwork();
    // One page yields at most ten entries, each published with its own finished(int).
    FuzzSupport::check(finishedCount <= 10, "more than ten entries for one chart page");
    FuzzSupport::check(FuzzSupport::localSite()->requests().size() <= 10,
                       "more than ten requests for one page");

    search->cancel();
    delete search;
    // The program keeps the videos of its results until it ends; the harness may not.
    qDeleteAll(published);
    return 0;
}
