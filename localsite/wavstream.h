#pragma once

#include <QByteArray>
#include <QString>

namespace LocalSite {

// One media stream: a WAV header and a tune of the video's own, repeated. The tune is one
// short period cached per video, so a stream of any size costs no memory and reading it is
// a run of memcpy calls.
class WavStream final
{
public:
    WavStream(const QString &videoId, qint64 totalSize);

    qint64 size() const { return size_; }
    // Copies bytes [offset, offset + length) into `out`; the range must lie in the stream.
    void read(qint64 offset, qint64 length, char *out) const;
    QByteArray read(qint64 offset, qint64 length) const;

    // The largest stream a WAV header can describe.
    static qint64 maximumSize();

private:
    QByteArray header_;
    QByteArray period_;
    qint64 size_;
};

} // namespace LocalSite
