#pragma once

#include <QString>

// Lengths at which texts from the site are cut when they are read: far above anything the
// site sends, low enough that a row or a pop-up with such a text is laid out at once.
namespace TextLimits {

// The site's titles end at 100 characters.
inline constexpr qsizetype kMaxTitleLength = 1000;
// The service's suggestions are search terms of a few words.
inline constexpr qsizetype kMaxSuggestionLength = 1000;

// `text` cut to at most `max` characters, never between the two halves of a character.
inline QString cut(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max > 0 && text.at(max - 1).isHighSurrogate())
        --max;
    return text.left(max);
}

} // namespace TextLimits
