// The video-information reply: the input is the body of the answer to the first variant.
// The later variants go to an in-process localsite, which does not know the video.

#include "fuzzsupport.h"

#include "localsite/localsite.h"
#include "site/video.h"

#include <QMetaObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCoreApplicationWithLocalSite();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzSupport::input(data, size);
    // The localsite records requests across inputs; clearing them makes the count of variants
    // checked below belong to this input alone.
    FuzzSupport::localSite()->clearRequests();

    auto *video = new Video;
    video->setTitle(QStringLiteral("Fuzz"));
    video->setId(QStringLiteral("fuzzVideo01"));
    video->setWebpage(QUrl(QStringLiteral("http://www.youtube.com/watch?v=fuzzVideo01")));
    // Both signals add to one counter, so exactly one of gotStreamUrl and errorStreamUrl must
    // fire: both, or neither, fails the check.
    int outcomes = 0;
    bool gotStream = false;
    QUrl streamUrl;
    QObject::connect(video, &Video::gotStreamUrl, video, [&](const QUrl &url) {
        ++outcomes;
        gotStream = true;
        streamUrl = url;
    });
    QObject::connect(video, &Video::errorStreamUrl, video, [&](const QString &) { ++outcomes; });

    const bool invoked = QMetaObject::invokeMethod(video, "gotVideoInfo", Qt::DirectConnection,
                                                   Q_ARG(QByteArray, body));
    FuzzSupport::check(invoked, "gotVideoInfo(QByteArray) is not a slot");
    // The slot may start requests to the later variants; draining the shared manager waits for
    // them all to end, so every outcome has arrived before the checks.
    FuzzSupport::drainNetwork();

    FuzzSupport::check(outcomes == 1, "not exactly one outcome for a resolution");
    FuzzSupport::check(FuzzSupport::localSite()->requests().size() <= 3,
                       "more than the remaining three variants");
    // Only a success is checked further: an absolute http or https address with a host, and the
    // same address kept by the video as it emitted.
    if (gotStream) {
        const QString scheme = streamUrl.scheme();
        FuzzSupport::check(streamUrl.isValid(), "an invalid stream address");
        FuzzSupport::check(!streamUrl.host().isEmpty(), "a stream address without a host");
        FuzzSupport::check(scheme == QLatin1String("http") || scheme == QLatin1String("https"),
                           "a stream address that is no web address");
        FuzzSupport::check(video->streamUrl() == streamUrl, "the stored address differs");
    }
    delete video;
    return 0;
}
