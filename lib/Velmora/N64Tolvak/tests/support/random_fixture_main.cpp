// Writes a C file of deterministic pseudo-random fixture functions for the
// differential suite: integer expression trees, memory traffic through the
// scratch pointer, loops, branches, switches, calls and a little floating
// point, each as int rf_N(int a, int b, int c, int* p).
//   n64tolvak_random_fixture [--game] <count> <seed> <output.c[:count]>...
// With several outputs the functions are shared out among them in order
// (the same functions as with one output), so that a large program compiles
// as several translation units; an output may name how many it takes, the
// others share the rest. --game writes functions shaped more like a game's
// (for a program at a game's size, which is only translated, never run):
// their sizes range from a few instructions to a few kilobytes, and they
// also call functions written before them in the same output.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Writer {
public:
    Writer(unsigned seed, bool game) : rng_(seed), game_(game) {}

    // Functions of the current output that later ones may call.
    void start_output() { callees_.clear(); }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::string atom() {
        switch (pick(9)) {
        case 0: return "a";
        case 1: return "b";
        case 2: return "c";
        case 3: return "x";
        case 4: return "y";
        case 5: return "(int)u";
        case 6: return "p[" + std::to_string(pick(16)) + "]";
        case 7: return "(" + std::to_string(static_cast<int>(rng_() % 2001) - 1000) + ")";
        default: return "(" + std::to_string(static_cast<int>(rng_())) + ")";
        }
    }

    std::string expr(int depth) {
        if (depth <= 0 || pick(4) == 0) {
            return atom();
        }
        const std::string l = expr(depth - 1);
        const std::string r = expr(depth - 1);
        switch (pick(18)) {
        case 0: return "(" + l + " + " + r + ")";
        case 1: return "(" + l + " - " + r + ")";
        case 2: return "(" + l + " * " + r + ")";
        case 3: return "(" + l + " & " + r + ")";
        case 4: return "(" + l + " | " + r + ")";
        case 5: return "(" + l + " ^ " + r + ")";
        case 6: return "(" + l + " << (" + r + " & 31))";
        case 7: return "(" + l + " >> (" + r + " & 31))";
        case 8: return "(int)((unsigned)" + l + " >> (" + r + " & 31))";
        case 9: return "(" + l + " / (" + r + " | 1))";
        case 10: return "(" + l + " % (" + r + " | 1))";
        case 11: return "(int)((unsigned)" + l + " / ((unsigned)" + r + " | 1u))";
        case 12: return "(" + l + " < " + r + ")";
        case 13: return "((unsigned)" + l + " < (unsigned)" + r + ")";
        case 14: return "(" + l + " == " + r + " ? " + expr(depth - 1) + " : " + r + ")";
        case 15: return "(int)((long long)" + l + " * " + r + " >> 32)";
        case 16: return "(~" + l + ")";
        default: return "(-" + l + ")";
        }
    }

    std::string statement(int depth) {
        const char* targets[] = {"x", "y", "u"};
        switch (pick(depth > 0 ? 14 : 7)) {
        case 0:
        case 1:
        case 2: return std::string(targets[pick(3)]) + " = " + expr(3) + ";\n";
        case 3: return "p[" + std::to_string(pick(16)) + "] = " + expr(2) + ";\n";
        case 4: return "((short*)p)[" + std::to_string(pick(32)) + "] = (short)(" + expr(2) + ");\n";
        case 5:
            return "x += ((signed char*)p)[" + std::to_string(pick(64)) + "] + ((unsigned short*)p)[" +
                   std::to_string(pick(32)) + "];\n";
        case 6:
            return "y ^= ((unsigned char*)p)[" + std::to_string(pick(64)) + "] << " + std::to_string(pick(24)) + ";\n";
        case 7:
            return "for (int i = 0; i < (" + expr(1) + " & 7); i++) {\n" + statement(depth - 1) + "x += p[i] * y;\n}\n";
        case 8: return "if (" + expr(2) + ") {\n" + statement(depth - 1) + "} else {\n" + statement(depth - 1) + "}\n";
        case 9: {
            std::string s = "switch (" + expr(1) + " & 7) {\n";
            for (int k = 0; k < 7; k++) {
                s += "case " + std::to_string(k) + ": " + statement(0) + "break;\n";
            }
            return s + "default: y = helper_mix(x, y); break;\n}\n";
        }
        case 10:
            if (game_ && !callees_.empty()) {
                return "x = rf_" +
                       std::to_string(callees_[static_cast<std::size_t>(pick(static_cast<int>(callees_.size())))]) +
                       "(x, " + expr(1) + ", (int)u, p);\n";
            }
            return "x = helper_add3(x, " + expr(1) + ", " + expr(1) + ");\n";
        case 11:
            return "{ long long w = (long long)" + expr(1) + " * " + expr(1) + " + ((long long)" + expr(1) +
                   " << 20); unsigned long long q = (unsigned long long)w >> (" + expr(1) +
                   " & 31); x ^= (int)(w >> 32); y += (int)q; u -= (w < (long long)q); }\n";
        case 12:
            return "{ double d = (double)" + expr(1) + " * 0.125; if (d < (double)" + expr(1) +
                   ") x += 3; else if (d >= 1000.0) y ^= x; }\n";
        default:
            return "{ float f = (float)(" + expr(1) + " & 0xFFFF) * 0.25f; double d = (double)(" + expr(1) +
                   ") / 3.0; x += (int)f; y -= (int)(d * 0.5); u ^= (f < (float)d); }\n";
        }
    }

    std::string function(int index) {
        std::ostringstream out;
        out << "int rf_" << index << "(int a, int b, int c, int* p) {\n"
            << "int x = a, y = b; unsigned u = (unsigned)c;\n";
        int count = 2 + pick(6);
        if (game_) {
            // Many small functions, some large ones.
            const int size = pick(10);
            count = size < 4 ? 1 + pick(2) : size < 8 ? 2 + pick(6) : 8 + pick(30);
        }
        for (int i = 0; i < count; i++) {
            out << statement(2);
        }
        out << "return x ^ y ^ (int)u;\n}\n\n";
        if (game_) {
            // The last few functions are the ones a function calls.
            callees_.push_back(index);
            if (callees_.size() > 16) {
                callees_.erase(callees_.begin());
            }
        }
        return out.str();
    }

private:
    std::mt19937 rng_;
    bool game_;
    std::vector<int> callees_;
};

} // namespace

int main(int argc, char** argv) {
    const bool game = argc > 1 && std::string(argv[1]) == "--game";
    argv += game ? 1 : 0;
    argc -= game ? 1 : 0;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [--game] count seed output.c[:count]...\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    Writer writer(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), game);
    const int outputs = argc - 3;
    // Outputs that name their count take it; the others share the rest.
    std::vector<std::string> paths;
    std::vector<int> counts;
    int named = 0;
    int shared = 0;
    for (int part = 0; part < outputs; part++) {
        std::string path = argv[3 + part];
        int taken = -1;
        if (const std::size_t colon = path.rfind(':'); colon != std::string::npos) {
            taken = std::atoi(path.c_str() + colon + 1);
            path.resize(colon);
            named += taken;
        } else {
            shared++;
        }
        paths.push_back(path);
        counts.push_back(taken);
    }
    if (named > count || (shared == 0 && named != count)) {
        std::fprintf(stderr, "%s: the outputs' counts do not add up to %d\n", argv[0], count);
        return 2;
    }
    int share = 0;
    for (int& taken : counts) {
        if (taken < 0) {
            taken = static_cast<int>(static_cast<long long>(count - named) * (share + 1) / shared) -
                    static_cast<int>(static_cast<long long>(count - named) * share / shared);
            share++;
        }
    }
    int next = 0;
    for (int part = 0; part < outputs; part++) {
        std::ostringstream out;
        out << "/* Generated fixture functions; do not edit. */\n"
            << "int helper_mix(int x, int y);\n"
            << "int helper_add3(int x, int y, int z);\n\n";
        writer.start_output();
        const int end = next + counts[static_cast<std::size_t>(part)];
        for (; next < end; next++) {
            out << writer.function(next);
        }
        std::ofstream file(paths[static_cast<std::size_t>(part)]);
        file << out.str();
        if (!file.good()) {
            return 1;
        }
    }
    return 0;
}
