/*
 * Reads the command line in one left-to-right pass, filling an Options that starts from its
 * defaults and stopping at the first argument it cannot read.
 */
#include "shell/options.hpp"

namespace murvanto::shell {

Result<Options> parse_options(const std::vector<std::string>& args) {
	Options options;
	for (std::size_t i = 0; i < args.size(); ++i) {
		const auto& arg = args[i];
		// Gives the text after the first '=', or else takes the next argument and advances i, so
		// the loop does not read that value as an option.
		auto value = [&]() -> Result<std::string> {
			if (auto eq = arg.find('='); eq != std::string::npos) return arg.substr(eq + 1);
			if (i + 1 >= args.size() || args[i + 1].empty()) return fail("the option " + arg + " needs a value");
			return args[++i];
		};
		auto name = arg.substr(0, arg.find('='));
		// name equals arg only without an '=', so a value given to this switch is refused as
		// unknown.
		if (name == "--automation" && name == arg) {
			options.automation = true;
		} else if (name == "--test-dialog-answers") {
			MV_ASSIGN_OR_RETURN(auto path, value());
			options.test_dialog_answers = path;
		} else if (name == "--url-opener") {
			MV_ASSIGN_OR_RETURN(options.url_opener, value());
		} else {
			return fail("unknown option " + arg);
		}
	}
	return options;
}

} // namespace murvanto::shell
