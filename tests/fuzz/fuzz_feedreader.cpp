// The feed reader: the input is the body of a feed reply (a feed, or a single entry).

#include "fuzzsupport.h"

#include "site/gdatafeedreader.h"
#include "site/video.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzSupport::input(data, size);
    QList<Video *> videos;
    {
        GDataFeedReader reader;
        const bool ok = reader.read(body);
        videos = reader.getVideos();
        FuzzSupport::check(!ok || !reader.hasError(), "true returned with an XML error");
        FuzzSupport::check(reader.getVideos() == videos, "a second list differs");
    }
    // Whoever takes the list owns the records.
    for (Video *video : std::as_const(videos)) {
        FuzzSupport::check(video != nullptr, "a null record in the list");
        FuzzSupport::check(!video->parent(), "a record with a parent");
    }
    qDeleteAll(videos);
    return 0;
}
