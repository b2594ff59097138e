/*
 * Checks how a content id, an optional Link header and a resolve URL combine into a pointer
 * holding the id and a token refresh address. A usable header supplies the address; otherwise it
 * is derived from the resolve URL. A bad id or an unusable URL gives no pointer.
 */
#include "speech/models/XetPointer.h"

#include <gtest/gtest.h>

using namespace tovik;

namespace {
const std::string kId(64, 'c');
const std::string kResolve = "https://hub.example/owner/name/resolve/main/weights/model.bin";
// Built from the parts of kResolve: the endpoint, owner/name and the revision main. The file path
// weights/model.bin plays no part.
const std::string kDerived = "https://hub.example/api/models/owner/name/xet-read-token/main";
}

TEST(XetPointer, IdMustBeSixtyFourHexDigitsKeptAsWritten) {
    EXPECT_EQ(XetPointer::make(std::nullopt, std::nullopt, kResolve), std::nullopt);
    // One digit short, one too long, and the right length with a letter outside hexadecimal.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        EXPECT_EQ(XetPointer::make(bad, std::nullopt, kResolve), std::nullopt) << bad;
    }
    const std::string capitals(64, 'F');
    EXPECT_EQ(XetPointer::make(capitals, std::nullopt, kResolve), (XetPointer{capitals, kDerived}));
}

TEST(XetPointer, LinkHeaderGivesAnHttpsXetAuthRelation) {
    struct Case { const char* link; std::string refresh; };
    // The comma in "a=1,2" lies inside the angle brackets and must not split the header into two
    // links. A plain http address or a missing bracket falls back to the derived address and does
    // not fail.
    for (const Case& c : {
             Case{"<https://cas.example/token>; rel=\"xet-auth\"", "https://cas.example/token"},
             Case{"<https://cas.example/token>; rel=xet-auth", "https://cas.example/token"},
             Case{"<https://cas.example/token>; REL = \"XET-AUTH\"", "https://cas.example/token"},
             Case{"<https://a.example/x>; rel=next, <https://cas.example/t?a=1,2>; rel=xet-auth",
                  "https://cas.example/t?a=1,2"},
             Case{"<http://cas.example/token>; rel=xet-auth", kDerived},
             Case{"https://cas.example/token; rel=xet-auth", kDerived},
             Case{"<https://cas.example/token; rel=xet-auth", kDerived},
             Case{"", kDerived}}) {
        EXPECT_EQ(XetPointer::make(kId, std::string(c.link), kResolve), (XetPointer{kId, c.refresh})) << c.link;
    }
}

TEST(XetPointer, ResolveUrlMustHoldEndpointRepositoryAndRevision) {
    // In order: blob in place of resolve, nothing after resolve, a one-part repository name, an
    // empty revision, and no endpoint.
    for (const char* url : {"https://hub.example/owner/name/blob/main/f", "https://hub.example/owner/name/resolve",
                            "https://hub.example/a/resolve/main/f", "https://hub.example/owner/name/resolve//f",
                            "resolve/main"}) {
        EXPECT_EQ(XetPointer::make(kId, std::nullopt, url), std::nullopt) << url;
    }
    // A file path after the revision is not needed.
    EXPECT_EQ(XetPointer::make(kId, std::nullopt, "https://hub.example/o/n/resolve/v1"),
              (XetPointer{kId, "https://hub.example/api/models/o/n/xet-read-token/v1"}));
}
