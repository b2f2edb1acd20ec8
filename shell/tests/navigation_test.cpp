/*
 * Checks where an address may lead: shown in the window, handed to the desktop's opener, or
 * refused. It also checks the command line built for the opener.
 */
#include <gtest/gtest.h>

#include "shell/navigation.hpp"

namespace murvanto::shell {
namespace {

// The host has to match as a whole, so app.example.com doesn't pass for app, and about:srcdoc2
// doesn't pass for about:srcdoc. The scheme's case is ignored for web links, but the two slashes
// are required.
TEST(Navigation, StaysOnTheAppOriginAndSendsWebLinksOut) {
	struct Case {
		const char* uri;
		Navigation expected;
	};
	for (auto [uri, expected] : {
	         Case{"murvanto://app/index.html", Navigation::Allow},
	         Case{"murvanto://app", Navigation::Allow},
	         Case{"murvanto://app/?x=1#top", Navigation::Allow},
	         Case{"about:blank", Navigation::Allow},
	         Case{"about:srcdoc", Navigation::Allow},
	         Case{"about:srcdoc2", Navigation::Refuse},
	         Case{"murvanto://app.example.com/index.html", Navigation::Refuse},
	         Case{"murvanto://other/index.html", Navigation::Refuse},
	         Case{"https://example.com/docs", Navigation::OpenExternally},
	         Case{"HTTP://example.com/", Navigation::OpenExternally},
	         Case{"http:example.com", Navigation::Refuse},
	         Case{"file:///home/u/data.csv", Navigation::Refuse},
	         Case{"javascript:alert(1)", Navigation::Refuse},
	         Case{"data:text/html,<p>x</p>", Navigation::Refuse},
	         Case{"mailto:someone@example.com", Navigation::Refuse},
	         Case{"", Navigation::Refuse},
	     }) {
		EXPECT_EQ(classify_navigation(uri), expected) << uri;
	}
}

// Spaces and semicolons in the address stay inside one argument, so they neither split it nor
// start a second command.
TEST(Navigation, OpenerGetsTheAddressAsOneArgument) {
	EXPECT_EQ(opener_command("xdg-open", "https://example.com/a b;rm -rf ~"),
	          (std::vector<std::string>{"xdg-open", "https://example.com/a b;rm -rf ~"}));
}

} // namespace
} // namespace murvanto::shell
