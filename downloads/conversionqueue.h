#pragma once

#include <QList>
#include <QSet>

#include <functional>
#include <utility>

// The conversions' turns. A transcoder per core keeps the machine busy; more would only share
// the cores, and every one holds open files. A conversion asks for a turn and goes on when it
// has one; the others wait in the order they asked. All on the window's thread.
class ConversionQueue final
{
public:
    static ConversionQueue *instance();

    // Runs `go` when `who` has a turn: at once when one is free.
    void ask(const void *who, std::function<void()> go);
    // `who` gives its turn, or its place in the line, to the next in line.
    void leave(const void *who);
    bool isWaiting(const void *who) const;
    // How many conversions have a turn at once; 0 restores the machine's count of cores.
    static void setLimitForTesting(int limit);

private:
    ConversionQueue() = default;
    void serve();

    QSet<const void *> holding_;
    QList<std::pair<const void *, std::function<void()>>> waiting_;
};
