// Text pieces the exported documents share: HTML-escaped text, numbers in their shortest exact
// form, trimming, and the product's web site.
#pragma once

#include <string>
#include <string_view>

namespace tovik {

// "&", "<", ">" and the double quote as entities, in that order; the single quote stays.
std::string htmlEscaped(std::string_view text);

// The shortest decimal text that reads back as the same double, always with a fractional part
// ("0.0", "12.5", "83.25"), in exponent form outside 1e-4 ... 2^53 ("1e+16"). C locale.
std::string shortestNumberText(double value);

// Without white space and line breaks at either end.
std::string trimmedWhitespace(const std::string& text);

// " · ", between the parts of titles and lines.
inline constexpr const char* middleDot = " \xC2\xB7 ";

// "https://" and the product's web site (the build setting TOVIK_WEB_ADDRESS).
std::string siteAddress();

}  // namespace tovik
