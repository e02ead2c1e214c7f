// tondra-develop: the conversion core's command line (see ../README.md).
#include "ceilings.h"
#include "files.h"
#include "image.h"
#include "json.h"
#include "pipeline.h"
#include "writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tondra;

namespace {

constexpr int kBadInput = 1;
constexpr int kUsage = 2;
constexpr int kInternal = 3;
constexpr size_t kMaxRequestBytes = 16u << 20;

const char *kUsageText =
    "usage: tondra-develop render --request <file or ->\n"
    "       tondra-develop analyse --input <raw> --calibration <file> [--film <value>] [--max-side N]";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string selfDir()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string readAll(const std::string &source)
{
    std::stringstream ss;
    if (source == "-") {
        ss << std::cin.rdbuf();
        return ss.str();
    }
    return readRegularFile(source, kMaxRequestBytes, "the request file");
}

int run(int argc, char **argv)
{
    if (argc < 2)
        throw UsageError("no command given");
    std::string cmd = argv[1];
    std::vector<std::pair<std::string, std::string>> opts;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc)
            throw UsageError("bad argument \"" + a + "\"");
        opts.emplace_back(a, argv[++i]);
    }
    auto opt = [&](const std::string &name) -> const std::string * {
        for (const auto &o : opts)
            if (o.first == name)
                return &o.second;
        return nullptr;
    };
    auto allow = [&](std::initializer_list<const char *> names) {
        for (const auto &o : opts) {
            bool ok = false;
            for (const char *n : names)
                ok = ok || o.first == n;
            if (!ok)
                throw UsageError("unknown option " + o.first);
        }
    };

    if (cmd == "render") {
        allow({"--request"});
        const std::string *src = opt("--request");
        if (!src)
            throw UsageError("render needs --request");
        Json req;
        try {
            req = parseJson(readAll(*src));
        } catch (const InputError &) {
            throw;
        } catch (const std::runtime_error &e) {
            throw InputError(std::string("The request is not valid JSON (") + e.what() + ")");
        }
        Json reply = renderRequest(req, selfDir() + "/kordan/calibration.json");
        std::cout << dumpJson(reply) << std::endl;
        return 0;
    }
    if (cmd == "analyse") {
        allow({"--input", "--calibration", "--film", "--max-side"});
        const std::string *input = opt("--input");
        const std::string *cal = opt("--calibration");
        if (!input || !cal)
            throw UsageError("analyse needs --input and --calibration");
        int maxSide = 0;
        if (const std::string *m = opt("--max-side")) {
            char *end = nullptr;
            long v = std::strtol(m->c_str(), &end, 10);
            if (*end || v < 0)
                throw UsageError("--max-side must be a whole number");
            maxSide = int(v);
        }
        const std::string *film = opt("--film");
        Json reply = analyseFile(*input, *cal, film ? *film : std::string(), maxSide);
        std::cout << dumpJson(reply) << std::endl;
        return 0;
    }
    throw UsageError("unknown command \"" + cmd + "\"");
}

} // namespace

int main(int argc, char **argv)
{
    // A conversion nobody waits for is wasted work: end with the parent (a stop, so that no temporary file
    // stays). A parent that died before the request was made is caught by its changed process id; the
    // request outlives the execv below.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 128 + SIGTERM;
    // OpenMP's idle threads spin by default, which costs the busy machine (batches run next to previews
    // and the application) up to twice the CPU time for nothing. The policy is read only when the runtime
    // starts, so start again with it set.
    if (!std::getenv("OMP_WAIT_POLICY") && ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) == 0)
        ::execv("/proc/self/exe", argv); // on failure, carry on as we are
    setProcessCeilings();
    installStopHandlers();
    try {
        return run(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << e.what() << "\n" << kUsageText << std::endl;
        return kUsage;
    } catch (const InputError &e) {
        std::cerr << e.what() << std::endl;
        return kBadInput;
    } catch (const std::bad_alloc &) {
        std::cerr << "Not enough memory to convert this photo" << std::endl;
        return kInternal;
    } catch (const std::exception &e) {
        std::cerr << "Conversion failed: " << e.what() << std::endl;
        return kInternal;
    } catch (...) {
        std::cerr << "Conversion failed" << std::endl;
        return kInternal;
    }
}
