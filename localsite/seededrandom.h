#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace LocalSite {

// A small deterministic generator (SplitMix64): the catalog, the charts and the tunes must
// come out the same in every process, which qHash and QRandomGenerator::global() do not give.
class SeededRandom final
{
public:
    explicit SeededRandom(quint64 seed) : state_(seed) { }

    quint64 next()
    {
        quint64 z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= result < bound
    int bounded(int bound) { return bound <= 0 ? 0 : int(next() % quint64(bound)); }
    // low <= result <= high
    int between(int low, int high) { return low + bounded(high - low + 1); }
    // 0 <= result < 1
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    quint64 state_;
};

// FNV-1a: a stable hash of bytes, to seed per-video and per-day choices.
inline quint64 stableHash(const QByteArray &bytes)
{
    quint64 hash = 0xCBF29CE484222325ull;
    for (char c : bytes) {
        hash ^= quint8(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

} // namespace LocalSite
