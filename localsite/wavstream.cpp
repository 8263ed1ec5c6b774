/*
 * WavStream serves mono 8-bit PCM audio: a RIFF/WAVE header followed by a short tune derived from
 * the video id, repeated up to the requested size. Tunes are generated once per id and kept in a
 * process-wide table under a mutex, so streams of one video share a buffer. read() maps any offset
 * into the header or, by modulo, into the tune. streamUrl() builds the media URL whose id item the
 * server's stream answer reads back.
 */
#include "localsite/wavstream.h"

#include "localsite/localsite.h"
#include "localsite/seededrandom.h"

#include <QHash>
#include <QMutex>
#include <QUrlQuery>

#include <cmath>
#include <cstring>

namespace LocalSite {

namespace {

constexpr int kNotes = 8;
constexpr int kNoteSamples = kStreamSampleRate / 4;
constexpr int kAttackSamples = 40;
constexpr int kReleaseSamples = 600;
constexpr double kAmplitude = 100.0;
constexpr int kMaxCachedTunes = 512;
// Steps of a minor pentatonic scale over two octaves, in semitones.
constexpr int kScale[] = {0, 3, 5, 7, 10, 12, 15, 17, 19, 22};

void putLittleEndian32(char *out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

QByteArray wavHeader(qint64 totalSize)
{
    // The RIFF size field counts the bytes after its own eight: 36 bytes of format fields plus the
    // data.
    const quint32 dataSize = quint32(totalSize - kWavHeaderSize);
    QByteArray header(int(kWavHeaderSize), '\0');
    char *h = header.data();
    std::memcpy(h, "RIFF", 4);
    putLittleEndian32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLittleEndian32(h + 16, 16); // size of the format chunk
    putLittleEndian32(h + 20, 1 | (1u << 16)); // PCM, one channel
    putLittleEndian32(h + 24, kStreamSampleRate); // samples per second
    putLittleEndian32(h + 28, quint32(kStreamBytesPerSecond)); // bytes per second
    putLittleEndian32(h + 32, 1 | (8u << 16)); // block align 1, 8 bits
    std::memcpy(h + 36, "data", 4);
    putLittleEndian32(h + 40, dataSize);
    return header;
}

QByteArray makeTune(const QString &videoId)
{
    SeededRandom random(stableHash(videoId.toUtf8()));
    // The root note lies 0 to 11 semitones above 196 Hz, chosen by the id's stable hash, so one id
    // gives the same tune in every process.
    const double base = 196.0 * std::pow(2.0, random.bounded(12) / 12.0);
    // Starts filled with 128, the midpoint of unsigned 8-bit samples.
    QByteArray tune(kNotes * kNoteSamples, char(128));
    char *out = tune.data();
    for (int note = 0; note < kNotes; ++note) {
        const int step = kScale[random.bounded(int(std::size(kScale)))];
        const double frequency = base * std::pow(2.0, step / 12.0);
        for (int i = 0; i < kNoteSamples; ++i) {
            // A linear ramp up over 40 samples and down over the last 600 brings each note in from
            // and out to near the midpoint, so the joins between notes and between repeats stay
            // small.
            double envelope = 1.0;
            if (i < kAttackSamples)
                envelope = double(i) / kAttackSamples;
            else if (i > kNoteSamples - kReleaseSamples)
                envelope = double(kNoteSamples - i) / kReleaseSamples;
            const double phase = 2.0 * M_PI * frequency * i / kStreamSampleRate;
            // Amplitude 100 around 128 keeps samples within 28..228 before the clamp.
            const double sample = 128.0 + kAmplitude * envelope * std::sin(phase);
            out[note * kNoteSamples + i] = char(quint8(qBound(0.0, std::round(sample), 255.0)));
        }
    }
    return tune;
}

QByteArray cachedTune(const QString &videoId)
{
    static QMutex mutex;
    static QHash<QString, QByteArray> tunes;
    QMutexLocker locker(&mutex);
    const auto it = tunes.constFind(videoId);
    if (it != tunes.constEnd())
        return *it;
    // The cache is emptied when it reaches 512 tunes; a later read regenerates an identical tune.
    // makeTune runs while the mutex is held.
    if (tunes.size() >= kMaxCachedTunes)
        tunes.clear();
    const QByteArray tune = makeTune(videoId);
    tunes.insert(videoId, tune);
    return tune;
}

QString signatureFor(const QString &id, int itag)
{
    const quint64 hash = stableHash((id + QString::number(itag)).toUtf8());
    // The id and itag hash to 64 bits. The top 40 bits and the low 24 bits become two uppercase
    // hex parts joined by a dot.
    return QString::number(hash >> 24, 16).toUpper() + QLatin1Char('.')
        + QString::number(hash & 0xFFFFFF, 16).toUpper();
}

} // namespace

// The same clamp feeds both the header and size_, so the header's data length always matches what
// read() serves.
WavStream::WavStream(const QString &videoId, qint64 totalSize)
    : header_(wavHeader(qBound(kWavHeaderSize, totalSize, maximumSize()))),
      period_(cachedTune(videoId)),
      size_(qBound(kWavHeaderSize, totalSize, maximumSize()))
{ }

qint64 WavStream::maximumSize()
{
    // The RIFF size field is 32 bits and holds the data size plus 36, so the data can be at most
    // 0xFFFFFFFF - 36 bytes.
    return qint64(0xFFFFFFFFu) - 36 + kWavHeaderSize;
}

void WavStream::read(qint64 offset, qint64 length, char *out) const
{
    Q_ASSERT(offset >= 0 && length >= 0 && offset + length <= size_);
    // A read that starts in the header copies that part first, then continues in the tune at data
    // offset 0.
    if (offset < kWavHeaderSize) {
        const qint64 n = qMin(length, kWavHeaderSize - offset);
        std::memcpy(out, header_.constData() + offset, size_t(n));
        out += n;
        offset += n;
        length -= n;
    }
    const qint64 periodSize = period_.size();
    // The data offset modulo the tune length gives the start within the period, and every later
    // chunk begins at 0. Example: with a period of P bytes, data offset P + 10 starts at position
    // 10.
    qint64 position = (offset - kWavHeaderSize) % periodSize;
    while (length > 0) {
        const qint64 n = qMin(length, periodSize - position);
        std::memcpy(out, period_.constData() + position, size_t(n));
        out += n;
        length -= n;
        position = 0;
    }
}

QByteArray WavStream::read(qint64 offset, qint64 length) const
{
    // Out-of-range requests are trimmed rather than refused, so an offset past the end gives an
    // empty array.
    offset = qBound(qint64(0), offset, size_);
    length = qBound(qint64(0), length, size_ - offset);
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    read(offset, length, bytes.data());
    return bytes;
}

qint64 streamSize(const CatalogVideo &video)
{
    // Duration in seconds times the byte rate, plus the header, capped at the WAV limit.
    return qMin(kWavHeaderSize + qint64(video.duration) * kStreamBytesPerSecond,
                WavStream::maximumSize());
}

QByteArray streamBytes(const CatalogVideo &video, qint64 offset, qint64 length)
{
    return WavStream(video.id, streamSize(video)).read(offset, length);
}

QByteArray streamBytes(const CatalogVideo &video, qint64 offset, qint64 length, qint64 totalSize)
{
    return WavStream(video.id, totalSize).read(offset, length);
}

// Points at kMediaHost and /videoplayback, the host and path that route() sends to stream().
QUrl streamUrl(const CatalogVideo &video, int itag)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), video.id);
    query.addQueryItem(QStringLiteral("itag"), QString::number(itag));
    query.addQueryItem(QStringLiteral("sparams"), QStringLiteral("id,itag,expire"));
    query.addQueryItem(QStringLiteral("expire"), QStringLiteral("1300000000"));
    query.addQueryItem(QStringLiteral("signature"), signatureFor(video.id, itag));
    query.addQueryItem(QStringLiteral("key"), QStringLiteral("lst1"));
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QString::fromLatin1(kMediaHost));
    url.setPath(QStringLiteral("/videoplayback"));
    url.setQuery(query);
    return url;
}

} // namespace LocalSite
