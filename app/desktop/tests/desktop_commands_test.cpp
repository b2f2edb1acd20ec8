// Web links and source-file reveals through the front door, with a stub
// opener that records what it was given and a stub file manager on the
// session bus (the test runs inside a session bus of its own).
#include "app/frame/commands.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/desktop/program.hpp"
#include "app/desktop/source_file.hpp"
#include "app/testing/test_calls.hpp"

extern char** environ;

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;
using Args = std::vector<std::string>;

std::string read_file(const fs::path& path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// An opener that writes its argument count and arguments, one a line, and
// exits with the status kept in a file beside it.
class StubOpener {
public:
	explicit StubOpener(const fs::path& dir) : script_(dir / "opener.sh"), log_(dir / "opener.log"), status_(dir / "opener.status") {
		std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" >> '" << log_.string()
		                       << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string()
		                       << "'; done\nexit \"$(cat '" << status_.string() << "')\"\n";
		fs::permissions(script_, fs::perms::owner_all);
		exit_with(0);
	}
	const fs::path& program() const { return script_; }
	void exit_with(int status) const { std::ofstream(status_, std::ios::trunc) << status; }
	std::vector<Args> calls() const {
		std::vector<Args> out;
		std::ifstream in(log_);
		std::string line;
		while (std::getline(in, line)) {
			Args args(std::stoul(line));
			for (auto& arg : args) std::getline(in, arg);
			out.push_back(std::move(args));
		}
		return out;
	}

private:
	fs::path script_, log_, status_;
};

std::string uri_of(const fs::path& path) {
	gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
	std::string out = uri ? uri : "";
	g_free(uri);
	return out;
}

// A private connection to the session bus, for asking the bus itself.
bool name_has_owner(const char* name) {
	GError* error = nullptr;
	gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
	if (!address) {
		g_error_free(error);
		return false;
	}
	auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
	                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
	GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
	g_free(address);
	if (!bus) {
		g_error_free(error);
		return false;
	}
	GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
	                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
	                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
	gboolean owned = FALSE;
	if (reply) {
		g_variant_get(reply, "(b)", &owned);
		g_variant_unref(reply);
	}
	g_dbus_connection_close_sync(bus, nullptr, nullptr);
	g_object_unref(bus);
	return owned;
}

// The stub file manager, started for one test and ended by its pid.
class StubFileManager {
public:
	StubFileManager(const fs::path& log, const char* mode) {
		int out[2];
		if (pipe(out) != 0) return;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
		posix_spawn_file_actions_addclose(&actions, out[0]);
		std::string program = MURVANTO_STUB_FILE_MANAGER;
		std::string log_text = log.string();
		char* argv[] = {program.data(), log_text.data(), const_cast<char*>(mode), nullptr};
		if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
		posix_spawn_file_actions_destroy(&actions);
		close(out[1]);
		// Ready once it owns the name.
		pollfd ready{out[0], POLLIN, 0};
		char text[16] = {};
		if (pid_ && poll(&ready, 1, 10'000) == 1) ready_ = read(out[0], text, sizeof text - 1) > 0;
		close(out[0]);
	}
	~StubFileManager() {
		if (!pid_) return;
		kill(pid_, SIGTERM);
		int status = 0;
		waitpid(pid_, &status, 0);
		// The bus drops the name a moment after the process is gone.
		for (int i = 0; i < 100 && name_has_owner("org.freedesktop.FileManager1"); ++i) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}
	bool ready() const { return ready_; }

private:
	pid_t pid_ = 0;
	bool ready_ = false;
};

class DesktopCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-desktop-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		fs::create_directories(dir_ / "data");
		csv_ = dir_ / "data" / "mis datos #1.csv";
		std::ofstream(csv_) << "id,score\n1,10\n2,20\n";
		opener_.emplace(dir_);
		desktop::set_opener(opener_->program().string());
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		desktop::set_opener("xdg-open");
		fs::remove_all(dir_);
	}
	std::string answer(const std::string& command, Json args) {
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_EQ(outcome.answers, 1);
		return text_of(outcome);
	}
	std::string open_csv() {
		auto outcome = call(*door_, "open_dataset", Json{{"path", csv_.string()}});
		EXPECT_TRUE(outcome.reply) << text_of(outcome);
		return outcome.reply ? (*outcome.reply)["id"].get<std::string>() : "";
	}
	std::string reveal(const std::string& id) { return answer("reveal_dataset_source", Json{{"datasetId", id}}); }
	// The file URI the file manager should be given for the CSV.
	std::string csv_uri() const { return uri_of(fs::canonical(csv_)); }

	fs::path dir_;
	fs::path csv_;
	std::optional<StubOpener> opener_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

// ---- links ---------------------------------------------------------------------

TEST_F(DesktopCommands, LinksAreCheckedBeforeAnyProgramStarts) {
	std::string longest = "https://example.org/" + std::string(8192 - 20, 'a');
	ASSERT_EQ(longest.size(), 8192u);
	struct Case {
		std::string link;
		std::string answer;
		std::optional<std::string> opened; // what the opener was given
	};
	const std::vector<Case> cases = {
	    {"https://example.org/a", "null", "https://example.org/a"},
	    {longest, "null", longest},
	    {longest + "a", "error: El enlace es demasiado largo.", std::nullopt},
	    {"", "error: El enlace no es válido.", std::nullopt},
	    {"no es un enlace", "error: El enlace no es válido.", std::nullopt},
	    {"http://", "error: El enlace no es válido.", std::nullopt},
	    {"https://exa mple.org/", "error: El enlace no es válido.", std::nullopt},
	    {"mailto:ana@example.org", "error: Solo se pueden abrir enlaces web HTTP o HTTPS.", std::nullopt},
	    {"file:///etc/passwd", "error: Solo se pueden abrir enlaces web HTTP o HTTPS.", std::nullopt},
	    {"file://host/share/a.csv", "error: Solo se pueden abrir enlaces web HTTP o HTTPS.", std::nullopt},
	    {"about:blank", "error: Solo se pueden abrir enlaces web HTTP o HTTPS.", std::nullopt},
	    {"javascript:alert(1)", "error: Solo se pueden abrir enlaces web HTTP o HTTPS.", std::nullopt},
	    {"ftp://example.org/a", "error: Solo se pueden abrir enlaces web HTTP o HTTPS.", std::nullopt},
	    // User names, passwords, ports, queries and fragments are allowed.
	    {"https://ana:secreto@example.org:8443/p?q=1#parte", "null", "https://ana:secreto@example.org:8443/p?q=1#parte"},
	    // Blanks and controls around the link go; the opener gets the normalised form.
	    {"  \thttps://example.org/x \n", "null", "https://example.org/x"},
	    {"HTTP://Example.ORG:80/a b/../c", "null", "http://example.org/c"},
	    {"https://bücher.example/ñ", "null", "https://xn--bcher-kva.example/%C3%B1"},
	    // Text a shell would act on reaches the opener as one plain argument.
	    {"https://example.org/$(touch pwned);x", "null", "https://example.org/$(touch%20pwned);x"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.link.substr(0, 60));
		fs::remove(dir_ / "opener.log");
		EXPECT_EQ(answer("open_external_url", Json{{"url", c.link}}), c.answer);
		auto calls = opener_->calls();
		if (c.opened) {
			EXPECT_EQ(calls, std::vector<Args>{{*c.opened}});
		} else {
			EXPECT_TRUE(calls.empty());
		}
	}
	EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(DesktopCommands, AnOpenerThatFailsOrCannotStartIsReported) {
	opener_->exit_with(3);
	EXPECT_EQ(answer("open_external_url", Json{{"url", "https://example.org/"}}),
	          "error: No se pudo abrir el enlace en el navegador.");
	EXPECT_EQ(opener_->calls().size(), 1u);
	desktop::set_opener((dir_ / "no-such-opener").string());
	EXPECT_EQ(answer("open_external_url", Json{{"url", "https://example.org/"}}),
	          "error: No such file or directory (os error 2)");
}

TEST_F(DesktopCommands, ALinkArgumentThatIsNotTextIsRefusedByName) {
	auto text = answer("open_external_url", Json{{"url", 5}});
	EXPECT_EQ(text.rfind("error: invalid args `url` for command `open_external_url`: ", 0), 0u) << text;
	text = answer("open_external_url", Json::object());
	EXPECT_EQ(text.rfind("error: invalid args `url` for command `open_external_url`: ", 0), 0u) << text;
	EXPECT_TRUE(opener_->calls().empty());
}

// ---- reveals -------------------------------------------------------------------

TEST_F(DesktopCommands, TheFileManagerShowsTheSourceFile) {
	StubFileManager manager(dir_ / "manager.log", "show");
	ASSERT_TRUE(manager.ready());
	auto id = open_csv();
	EXPECT_EQ(reveal(id), "null");
	EXPECT_EQ(read_file(dir_ / "manager.log"), "ShowItems\nuri " + csv_uri() + "\nstartup []\n");
	EXPECT_NE(csv_uri().find("mis%20datos%20%231.csv"), std::string::npos);
	EXPECT_TRUE(opener_->calls().empty());
}

TEST_F(DesktopCommands, AFileManagerThatFailsIsReported) {
	StubFileManager manager(dir_ / "manager.log", "fail");
	ASSERT_TRUE(manager.ready());
	auto id = open_csv();
	EXPECT_EQ(reveal(id), "error: El gestor de archivos no pudo mostrar la ubicación del archivo.");
	EXPECT_TRUE(opener_->calls().empty());
}

TEST_F(DesktopCommands, WithoutAFileManagerTheFolderIsOpened) {
	ASSERT_FALSE(name_has_owner("org.freedesktop.FileManager1"));
	auto id = open_csv();
	auto folder = fs::canonical(csv_).parent_path().string();
	EXPECT_EQ(reveal(id), "null");
	EXPECT_EQ(opener_->calls(), std::vector<Args>{{folder}});

	opener_->exit_with(1);
	EXPECT_EQ(reveal(id), "error: El gestor de archivos no pudo mostrar la ubicación del archivo.");
	desktop::set_opener((dir_ / "no-such-opener").string());
	EXPECT_EQ(reveal(id), "error: No se pudo abrir el gestor de archivos: No such file or directory (os error 2)");
}

TEST_F(DesktopCommands, WithoutASessionBusTheFolderIsOpened) {
	const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
	std::string kept = saved ? saved : "";
	setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
	auto id = open_csv();
	auto answered = reveal(id);
	if (saved) {
		setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
	} else {
		unsetenv("DBUS_SESSION_BUS_ADDRESS");
	}
	EXPECT_EQ(answered, "null");
	EXPECT_EQ(opener_->calls(), std::vector<Args>{{fs::canonical(csv_).parent_path().string()}});
}

TEST_F(DesktopCommands, AMovedSourceIsNotFoundAndNobodyIsAsked) {
	StubFileManager manager(dir_ / "manager.log", "show");
	ASSERT_TRUE(manager.ready());
	auto id = open_csv();
	fs::rename(csv_, dir_ / "data" / "elsewhere.csv");
	EXPECT_EQ(reveal(id), "error: No se encuentra el archivo original. Puede haberse movido o eliminado.");
	EXPECT_FALSE(fs::exists(dir_ / "manager.log"));
	EXPECT_TRUE(opener_->calls().empty());
}

TEST_F(DesktopCommands, AReleasedStoreIsRevealedWithoutReopeningIt) {
	StubFileManager manager(dir_ / "manager.log", "show");
	ASSERT_TRUE(manager.ready());
	auto id = open_csv();
	auto uri = csv_uri();
	auto session = service_->session(id);
	ASSERT_TRUE(session);
	ASSERT_TRUE((*session)->store()->try_release());
	EXPECT_EQ(reveal(id), "null");
	EXPECT_FALSE((*session)->store()->is_open());
	// Gone while released: the file's absence is what the user hears.
	fs::remove(csv_);
	EXPECT_EQ(reveal(id), "error: No se encuentra el archivo original. Puede haberse movido o eliminado.");
	EXPECT_EQ(read_file(dir_ / "manager.log"), "ShowItems\nuri " + uri + "\nstartup []\n");
}

TEST_F(DesktopCommands, ADatasetThatIsNotOpenIsRefused) {
	EXPECT_EQ(reveal("ds_000000000000000000000000"), "error: Abre primero el archivo de datos");
	EXPECT_TRUE(opener_->calls().empty());
}

TEST_F(DesktopCommands, OnlyRegularFilesAreRevealed) {
	StubFileManager manager(dir_ / "manager.log", "show");
	ASSERT_TRUE(manager.ready());
	auto link = dir_ / "data" / "enlace.csv";
	fs::create_symlink(csv_, link);
	auto dangling = dir_ / "data" / "roto.csv";
	fs::create_symlink(dir_ / "data" / "nada.csv", dangling);
	const std::string missing = "error: No se encuentra el archivo original. Puede haberse movido o eliminado.";
	struct Case {
		std::string path;
		std::string answer;
	};
	const std::vector<Case> cases = {
	    {link.string(), "ok"},
	    {(dir_ / "data").string(), missing},
	    {dangling.string(), missing},
	    {(dir_ / "data" / "nada.csv").string(), missing},
	    {"https://example.org/data/ventas.parquet", missing},
	    {"", missing},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.path);
		auto shown = source_file::reveal_source(c.path);
		EXPECT_EQ(shown ? "ok" : "error: " + shown.error().message, c.answer);
	}
	// The link itself is shown in its folder, as the user named it.
	EXPECT_EQ(read_file(dir_ / "manager.log"), "ShowItems\nuri " + uri_of(link) + "\nstartup []\n");
	EXPECT_TRUE(opener_->calls().empty());
}

} // namespace
} // namespace murvanto::app
