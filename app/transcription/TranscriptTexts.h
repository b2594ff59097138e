// The texts of transcripts and their documents, each message key beside its Dutch default.
#pragma once

#include "app/preferences/LocalizedText.h"

namespace tovik::TranscriptTexts {

inline constexpr LocalizedText unreadable{"transcript.unreadable", "%@ is geen transcript van Tovik."};
inline constexpr LocalizedText speaker{"transcript.speaker", "Spreker %@"};
inline constexpr LocalizedText title{"transcript.title", "Opname %@"};
inline constexpr LocalizedText noSpeech{"transcript.noSpeech", "Geen spraak herkend."};
// Ends with the product's web address.
inline constexpr LocalizedText madeWith{"transcript.madeWith", "Opgenomen met Tovik · tovik.app"};

}  // namespace tovik::TranscriptTexts
