/*
 * Makes the list of videos the local site serves and answers searches, charts and suggestions from
 * it. The list is either generated from a seed or read from a JSON file. Every video enters
 * through append, which keeps index_ (id to position) and haystacks_ (case-folded searchable text)
 * in step with videos_. The random helpers each draw from one SeededRandom passed in by generated.
 * The order in which generated calls them therefore decides every title, id and number, so the
 * same seed gives the same list.
 */
#include "localsite/localsite.h"
#include "localsite/seededrandom.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace LocalSite {

namespace {

// generated keeps adding until the list holds this many, counting the twelve fixed videos at its
// start.
constexpr int kGeneratedSize = 1200;
// Applied after sorting by views, so the most viewed matches are the ones kept.
constexpr int kMaxSearchResults = 1000;
// A catalog with fewer videos gives a shorter chart.
constexpr int kChartSize = 40;
// Exactly 64 characters, so bounded(64) can pick each of them. An id takes 11 of them.
constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Some of these names have no ASCII letters, and channelName then falls back to its fixed name.
const char *const kArtists[] = {
    "Luna Parade",
    "The Velvet Foxes",
    "Kestrel",
    "Mara Quinn",
    "Neon Harbor",
    "Jonah Reyes",
    "Silver Lanterns",
    "Ivy & The Echoes",
    "DJ Solstice",
    "Paper Kites Club",
    "Aurora Vale",
    "The Midnight Tigers",
    "Celeste Moreau",
    "Oakland Drive",
    "Static Bloom",
    "Ruby Calloway",
    "Northbound",
    "Sasha Lind",
    "The Copper Hearts",
    "Milo Banks",
    "Harbor Lights Orchestra",
    "Tessa Ray",
    "Kid Meridian",
    "Wildflower Union",
    "The Lonely Satellites",
    "Nova Kingsley",
    "Rex Hollow",
    "Amber Skye",
    "Crimson Avenue",
    "Elias Stone",
    "Sunday Parade",
    "Velvet Motel",
    "Jade Monroe",
    "Frankie Vance",
    "The Hollow Pines",
    "Blue Comet",
    "Leah Winters",
    "Marcus Dane",
    "Polar Youth",
    "Scarlet Drive",
    "Theo Martin",
    "Cloud Nine Collective",
    "Mona Vega",
    "Grey Atlas",
    "Lily Rhodes",
    "Oscar Fields",
    "Seven Rivers",
    "Bella Storm",
    "Nightjar",
    "Zane Carter",
    "Björk Halvorsen",
    "Zoë Lambert",
    "Élodie Marchand",
    "Niño del Sol",
    "Mötorbåt",
    "Søren Ålund",
    "Хор Севера",
    "東京ナイト",
    "Café Señorita",
    "Łucja Król",
};

const char *const kFirstWords[] = {
    "Midnight", "Golden",  "Electric",  "Paper",  "Broken", "Silver",  "Wild",
    "Summer",   "Neon",    "Crystal",   "Lonely", "Velvet", "Burning", "Frozen",
    "Hidden",   "Endless", "Falling",   "Sweet",  "Dark",   "Little",  "Runaway",
    "Northern", "Highway", "Satellite", "Ocean",
};

const char *const kSecondWords[] = {
    "Rain",   "Hours",   "Heart",  "Moon",  "Dreams", "Lights",  "Fire",   "Roads",  "City",
    "Skies",  "Love",    "Nights", "Stars", "Waves",  "Shadows", "Rivers", "Echoes", "Thunder",
    "Hearts", "Kingdom", "Summer", "Girl",  "Radio",  "Letters", "Gold",
};

// The repeated entry makes " (Official Video)" come up in 2 of every 10 picks.
const char *const kSuffixes[] = {
    " (Official Video)",
    " (Official Video)",
    " (Official Music Video)",
    "",
    " (Live)",
    " [HD]",
    " (Lyrics)",
    " (Acoustic)",
    " (Remix)",
    " (Official Video) HD",
};

// Titles that a file name cannot hold as they stand, or that need escaping everywhere.
const char *const kAwkwardTitles[] = {
    "AC/DC Tribute Band - Highway/Heaven (Live)",
    "Back\\Slash - Escape Route (Official Video)",
    "Mara Quinn - Time: 3 AM (Official Video)",
    "Stars * Forever - Wishes (Lyrics)",
    "Who? - Why? (Official Video)",
    "Celeste Moreau - \"Je t'aime\" (Live)",
    "Kid Meridian - <Untitled> (Demo)",
    "Neon Harbor - Left|Right (Official Video)",
    "Rock + Roll Heroes - Rock + Roll (Official Video)",
    "Salt & Pepper - Push It & Shake It",
    "Grey Atlas - C:\\Music\\Track01 (Official Video)",
    "Tessa Ray - ?!?! (Official Video)",
};

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Picks uniformly from any array of C strings, with its length N taken from the array's type.
template<typename T, std::size_t N>
QString pick(SeededRandom &random, T (&list)[N])
{
    return text(list[random.bounded(int(N))]);
}

// One name in five is a single first word, and the rest are two words.
QString songName(SeededRandom &random)
{
    if (random.bounded(5) == 0)
        return pick(random, kFirstWords);
    return pick(random, kFirstWords) + QLatin1Char(' ') + pick(random, kSecondWords);
}

// Keeps only ASCII letters and digits and adds a fixed ending. For example, "Ivy & The Echoes"
// gives "IvyTheEchoes" before the ending. A name left empty, as with an all non-ASCII artist,
// becomes the fallback.
QString channelName(const QString &artist)
{
    QString name;
    for (QChar c : artist) {
        if (c.isLetterOrNumber() && c.unicode() < 0x80)
            name += c;
    }
    if (name.isEmpty())
        name = QStringLiteral("LocalSiteMusic");
    return name + QStringLiteral("VEVO");
}

// Takes the text before the first " - ", and only when something stands before it. For titles of
// the song-first form in randomTitle, that text is the song.
QString artistOf(const QString &title)
{
    const int dash = title.indexOf(QLatin1String(" - "));
    return dash > 0 ? title.left(dash) : QString();
}

// Draws until an id not yet in `taken` comes up and then records it, so ids are unique across one
// catalog. The dashed form overwrites two of the 11 drawn characters with a '-' near the start and
// a '_' further on.
QString uniqueId(SeededRandom &random, QSet<QString> &taken, bool withDashAndUnderscore)
{
    for (;;) {
        QString id;
        for (int i = 0; i < 11; ++i)
            id += QLatin1Char(kIdAlphabet[random.bounded(64)]);
        if (withDashAndUnderscore) {
            const int dash = random.between(1, 4);
            id[dash] = QLatin1Char('-');
            id[random.between(dash + 2, 9)] = QLatin1Char('_');
        }
        if (!taken.contains(id)) {
            taken.insert(id);
            return id;
        }
    }
}

// Three thumbnail URLs built from the id. fromJsonFile also uses them when a video lists none.
QList<QUrl> thumbnailsFor(const QString &id)
{
    const QString base = QStringLiteral("http://i.ytimg.com/vi/") + id + QLatin1Char('/');
    return {QUrl(base + QStringLiteral("default.jpg")),
            QUrl(base + QStringLiteral("mqdefault.jpg")),
            QUrl(base + QStringLiteral("hqdefault.jpg"))};
}

// Always draws two album words, so the random sequence advances the same way whether or not the
// title names an artist. A title without " - " gets no " by" part.
QString descriptionFor(SeededRandom &random, const QString &title, int year)
{
    const QString artist = artistOf(title);
    const QString album = pick(random, kFirstWords) + QLatin1Char(' ') + pick(random, kSecondWords);
    return QStringLiteral(
               "Official music video for \u201C%1\u201D%2.\nFrom the album \u201C%3\u201D, "
               "out now on all stores & streams.\n\u00A9 %4 LocalSite Records <www.localsite.test>")
        .arg(title, artist.isEmpty() ? QString() : QStringLiteral(" by ") + artist, album,
             QString::number(year));
}

// The thresholds are cumulative. They give 1% zero-length videos, 3% under 30 seconds, 10% from 30
// to 149, 70% from 150 to 330, 8% up to 600, 5% up to 3599 and 3% over an hour.
int randomDuration(SeededRandom &random)
{
    const double u = random.unit();
    if (u < 0.01)
        return 0;
    if (u < 0.04)
        return random.between(1, 29);
    if (u < 0.14)
        return random.between(30, 149);
    if (u < 0.84)
        return random.between(150, 330);
    if (u < 0.92)
        return random.between(331, 600);
    if (u < 0.97)
        return random.between(601, 3599);
    return random.between(3601, 5400);
}

// The shares are 86% All, 4% No360p, 3% HdOnly, 3% TokenLate and 4% Unavailable.
Formats randomFormats(SeededRandom &random)
{
    const double u = random.unit();
    if (u < 0.86)
        return Formats::All;
    if (u < 0.90)
        return Formats::No360p;
    if (u < 0.93)
        return Formats::HdOnly;
    if (u < 0.96)
        return Formats::TokenLate;
    return Formats::Unavailable;
}

QDateTime randomPublished(SeededRandom &random)
{
    // Between June 2005 and February 2011, to the second.
    const qint64 from = 1117584000;
    const qint64 to = 1298851200;
    // unit() scales across the span, and the fraction of a second is dropped.
    return QDateTime::fromSecsSinceEpoch(from + qint64(random.unit() * double(to - from)), Qt::UTC);
}

int randomViews(SeededRandom &random)
{
    // The exponent runs from 2 to 8.6, so counts go from 100 up to about 398 million and are
    // spread evenly over orders of magnitude. Most videos therefore have few views.
    return int(std::pow(10.0, 2.0 + 6.6 * random.unit()));
}

QString randomTitle(SeededRandom &random)
{
    const QString artist = pick(random, kArtists);
    const QString song = songName(random);
    const QString suffix = pick(random, kSuffixes);
    // The artist, song and suffix are all drawn before the switch, even where the suffix goes
    // unused, so each title takes the same draws. One in eight titles features a second artist,
    // one in eight puts the song first with "(Lyrics)", and the rest are "artist - song".
    switch (random.bounded(8)) {
    case 0:
        return artist + QStringLiteral(" ft. ") + pick(random, kArtists) + QStringLiteral(" - ")
            + song + suffix;
    case 1:
        return song + QStringLiteral(" - ") + artist + QStringLiteral(" (Lyrics)");
    default:
        return artist + QStringLiteral(" - ") + song + suffix;
    }
}

} // namespace

QString formatsName(Formats formats)
{
    switch (formats) {
    case Formats::All:
        return QStringLiteral("All");
    case Formats::No360p:
        return QStringLiteral("No360p");
    case Formats::HdOnly:
        return QStringLiteral("HdOnly");
    case Formats::TokenLate:
        return QStringLiteral("TokenLate");
    case Formats::Unavailable:
        return QStringLiteral("Unavailable");
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return QString();
}

// Matches regardless of case, so "hdonly" gives HdOnly. On false, *formats is left unchanged.
bool formatsFromName(const QString &name, Formats *formats)
{
    for (Formats f : {Formats::All, Formats::No360p, Formats::HdOnly, Formats::TokenLate,
                      Formats::Unavailable}) {
        if (formatsName(f).compare(name, Qt::CaseInsensitive) == 0) {
            *formats = f;
            return true;
        }
    }
    return false;
}

Catalog Catalog::generated(quint32 seed)
{
    SeededRandom random(0x1ACA151700000000ull ^ seed);
    QSet<QString> taken;
    Catalog catalog;

    // Each video draws its id, publication time, views and album words in this order from the
    // shared generator. The channel comes from the artist, or from the whole title when there is
    // none.
    auto make = [&](const QString &title, int duration, Formats formats, bool dashed) {
        CatalogVideo video;
        video.id = uniqueId(random, taken, dashed);
        video.title = title;
        const QString artist = artistOf(title);
        video.author = channelName(artist.isEmpty() ? title : artist);
        video.duration = duration;
        video.published = randomPublished(random);
        video.viewCount = randomViews(random);
        video.description = descriptionFor(random, title, video.published.date().year());
        video.thumbnails = thumbnailsFor(video.id);
        video.formats = formats;
        catalog.append(video);
    };

    // A short video of every kind first, for tests that download and convert.
    make(QStringLiteral("Luna Parade - Paper Moon (Official Video)"), 6, Formats::All, false);
    make(QStringLiteral("Kestrel - Falling Stars (Official Video)"), 5, Formats::No360p, false);
    make(QStringLiteral("Static Bloom - Neon Skies [HD]"), 5, Formats::HdOnly, false);
    make(QStringLiteral("Velvet Motel - Hidden Roads (Official Video)"), 7, Formats::TokenLate,
         false);
    make(QStringLiteral("Polar Youth - Frozen Hearts (Official Video)"), 5, Formats::Unavailable,
         false);
    // Titles full of reserved characters get ids holding '-' and '_' as well.
    make(QStringLiteral("Who? - \"Why?\" <Live> at A/B: C\\D *|* (Official Video)"), 4,
         Formats::All, true);
    make(QStringLiteral("Rock + Roll & Soul - Salt & Pepper (Official Video)"), 4, Formats::All,
         true);
    make(QStringLiteral("Björk Halvorsen - Sólin og Hafið (Lýsing)"), 5, Formats::All, false);
    make(QStringLiteral("東京ナイト - 夜明けの歌 (Official Video)"), 5, Formats::All, false);
    // Same title as the first video but another length and id, so two rows share one title.
    make(QStringLiteral("Luna Parade - Paper Moon (Official Video)"), 8, Formats::All, false);
    make(QStringLiteral("Nightjar - Silence (Official Video)"), 0, Formats::All, false);
    make(QStringLiteral("Harbor Lights Orchestra - Endless Rivers (Full Concert)"), 3725,
         Formats::All, false);

    int awkward = 0;
    // Since the list starts with twelve, the first awkward title comes at n = 25, the first
    // repeated title at n = 57 and the first dashed id at n = 19. The awkward titles repeat in
    // turn once all have been used.
    while (catalog.videos_.size() < kGeneratedSize) {
        const int n = catalog.videos_.size();
        QString title;
        if (n % 25 == 0)
            title = text(kAwkwardTitles[awkward++ % int(std::size(kAwkwardTitles))]);
        else if (n % 50 == 7)
            title = catalog.videos_.at(random.bounded(n)).title; // the same title again
        else
            title = randomTitle(random);
        make(title, randomDuration(random), randomFormats(random), n % 8 == 3);
    }
    return catalog;
}

// On any failure this returns an empty Catalog and sets *error. On success *error is cleared. One
// bad entry rejects the whole file.
Catalog Catalog::fromJsonFile(const QString &path, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return Catalog();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1: %2 at offset %3")
                        .arg(path, parseError.errorString())
                        .arg(parseError.offset));
    // Accepts either a top-level array or an object whose "videos" holds one. Anything else gives
    // an empty list and the "no videos" failure.
    const QJsonArray list = document.isArray()
        ? document.array()
        : document.object().value(QLatin1String("videos")).toArray();
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    Catalog catalog;
    for (const QJsonValue &value : list) {
        // An entry that is not an object reads as an empty object, and its missing id then fails
        // the pattern.
        const QJsonObject object = value.toObject();
        CatalogVideo video;
        video.id = object.value(QLatin1String("id")).toString();
        // Ids may be of any nonzero length, but only in the characters of generated ids.
        if (!idPattern.match(video.id).hasMatch())
            return fail(QStringLiteral("%1: video %2 has no usable \"id\"")
                            .arg(path)
                            .arg(catalog.videos_.size() + 1));
        // append has already indexed every earlier entry, so find catches a repeat before it would
        // replace the first.
        if (catalog.find(video.id))
            return fail(QStringLiteral("%1: the id %2 comes twice").arg(path, video.id));
        video.title = object.value(QLatin1String("title")).toString();
        video.author = object.value(QLatin1String("author")).toString();
        // A missing or non-numeric value reads as 0, and negatives are raised to 0.
        video.duration = qMax(0, object.value(QLatin1String("duration")).toInt());
        video.published =
            QDateTime::fromString(object.value(QLatin1String("published")).toString(), Qt::ISODate)
                .toUTC();
        if (!video.published.isValid())
            video.published = QDateTime::fromSecsSinceEpoch(1262304000, Qt::UTC);
        video.viewCount = qMax(0, object.value(QLatin1String("viewCount")).toInt());
        video.description = object.value(QLatin1String("description")).toString();
        for (const QJsonValue &thumbnail : object.value(QLatin1String("thumbnails")).toArray())
            video.thumbnails.append(QUrl(thumbnail.toString()));
        // An empty or missing list falls back to the URLs built from the id.
        if (video.thumbnails.isEmpty())
            video.thumbnails = thumbnailsFor(video.id);
        const QString formats = object.value(QLatin1String("formats")).toString();
        // A missing or empty name keeps CatalogVideo's default formats.
        if (!formats.isEmpty() && !formatsFromName(formats, &video.formats))
            return fail(QStringLiteral("%1: video %2 has unknown \"formats\" %3")
                            .arg(path, video.id, formats));
        catalog.append(video);
    }
    if (catalog.videos_.isEmpty())
        return fail(QStringLiteral("%1: no videos").arg(path));
    if (error)
        error->clear();
    return catalog;
}

// The pointer is into videos_ and may be invalidated by a later append.
const CatalogVideo *Catalog::find(const QString &id) const
{
    const auto it = index_.constFind(id);
    return it == index_.constEnd() ? nullptr : &videos_.at(*it);
}

// Returns the first match in list order. In a generated catalog the fixed videos come first, so
// each kind is found among them.
const CatalogVideo *Catalog::firstWith(Formats formats) const
{
    for (const CatalogVideo &video : videos_) {
        if (video.formats == formats)
            return &video;
    }
    return nullptr;
}

QList<const CatalogVideo *> Catalog::search(const QString &terms) const
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Every word must appear somewhere in the case-folded haystack. Empty terms give no words, and
    // all_of then lets every video match.
    QStringList words = terms.toCaseFolded().split(blanks, Qt::SkipEmptyParts);
    QList<const CatalogVideo *> found;
    for (int i = 0; i < videos_.size(); ++i) {
        const QString &haystack = haystacks_.at(i);
        const bool all = std::all_of(words.cbegin(), words.cend(), [&haystack](const QString &w) {
            return haystack.contains(w);
        });
        if (all)
            found.append(&videos_.at(i));
    }
    // The stable sort keeps catalog order among videos with equal views.
    std::stable_sort(found.begin(), found.end(), [](const CatalogVideo *a, const CatalogVideo *b) {
        return a->viewCount > b->viewCount;
    });
    if (found.size() > kMaxSearchResults)
        found.resize(kMaxSearchResults);
    return found;
}

QStringList Catalog::chart(const QString &date) const
{
    // The generator is seeded from the date text, so charts differ by date.
    SeededRandom random(stableHash(date.toUtf8()) ^ 0xC4A27C4A27ull);
    QList<int> order(videos_.size());
    std::iota(order.begin(), order.end(), 0);
    const int count = qMin(kChartSize, int(order.size()));
    // This is a partial shuffle. Step i swaps position i with a random later-or-same position, so
    // the first count positions end up as distinct videos.
    for (int i = 0; i < count; ++i)
        std::swap(order[i], order[i + random.bounded(int(order.size()) - i)]);
    order.resize(count);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return videos_.at(a).viewCount > videos_.at(b).viewCount;
    });
    QStringList ids;
    for (int i : order)
        ids.append(videos_.at(i).id);
    return ids;
}

// Candidates are whole titles, artists and words longer than two characters, all lowercased. A
// candidate's weight is the sum of views over every video where it begins with the prefix. For
// example, the word "neon" in titles with 100 and 50 views weighs 150.
QStringList Catalog::suggest(const QString &typed, int max) const
{
    const QString prefix = typed.toLower();
    // A blank prefix or a nonpositive max gives no suggestions. A prefix that is not blank is
    // matched with its spaces kept.
    if (prefix.trimmed().isEmpty() || max <= 0)
        return {};
    // The apostrophe is kept inside words, and with Unicode properties \w also covers non-ASCII
    // letters.
    static const QRegularExpression nonWord(QStringLiteral("[^\\w']+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QHash<QString, qint64> weights;
    auto offer = [&](const QString &candidate, qint64 weight) {
        if (candidate.startsWith(prefix))
            weights[candidate] += weight;
    };
    for (const CatalogVideo &video : videos_) {
        const QString title = video.title.toLower();
        offer(title, video.viewCount);
        const QString artist = artistOf(title);
        if (!artist.isEmpty())
            offer(artist, video.viewCount);
        for (const QString &word : title.split(nonWord, Qt::SkipEmptyParts)) {
            if (word.size() > 2)
                offer(word, video.viewCount);
        }
    }
    QList<QPair<qint64, QString>> ranked;
    for (auto it = weights.cbegin(); it != weights.cend(); ++it)
        ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        // Equal weights are ordered alphabetically, so the result does not depend on the hash's
        // iteration order.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList result;
    for (const auto &entry : ranked) {
        if (result.size() == max)
            break;
        result.append(entry.second);
    }
    return result;
}

void Catalog::append(const CatalogVideo &video)
{
    const auto existing = index_.constFind(video.id);
    // Fields are joined with '\n'. Search words are split on whitespace and so never contain one,
    // which means no word can match across two fields.
    const QString haystack = QString(video.title + QLatin1Char('\n') + video.author
                                     + QLatin1Char('\n') + video.description)
                                 .toCaseFolded();
    // A known id replaces its video and haystack in place and keeps its position and index entry.
    // A new id goes to the end.
    if (existing != index_.constEnd()) {
        videos_[*existing] = video;
        haystacks_[*existing] = haystack;
        return;
    }
    index_.insert(video.id, int(videos_.size()));
    videos_.append(video);
    haystacks_.append(haystack);
}

} // namespace LocalSite
