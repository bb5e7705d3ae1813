// Writes a C file of deterministic pseudo-random fixture functions for the
// differential suite: integer expression trees, memory traffic through the
// scratch pointer, loops, branches, switches, calls and a little floating
// point, each as int rf_N(int a, int b, int c, int* p).
//   n64tolvak_random_fixture <count> <seed> <output.c>...
// With several outputs the functions are shared out among them in order
// (the same functions as with one output), so that a large program compiles
// as several translation units.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

class Writer {
public:
    explicit Writer(unsigned seed) : rng_(seed) {}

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
        case 10: return "x = helper_add3(x, " + expr(1) + ", " + expr(1) + ");\n";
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
        const int count = 2 + pick(6);
        for (int i = 0; i < count; i++) {
            out << statement(2);
        }
        out << "return x ^ y ^ (int)u;\n}\n\n";
        return out.str();
    }

private:
    std::mt19937 rng_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s count seed output.c...\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    Writer writer(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    const int outputs = argc - 3;
    int next = 0;
    for (int part = 0; part < outputs; part++) {
        std::ostringstream out;
        out << "/* Generated fixture functions; do not edit. */\n"
            << "int helper_mix(int x, int y);\n"
            << "int helper_add3(int x, int y, int z);\n\n";
        const int end = static_cast<int>(static_cast<long long>(count) * (part + 1) / outputs);
        for (; next < end; next++) {
            out << writer.function(next);
        }
        std::ofstream file(argv[3 + part]);
        file << out.str();
        if (!file.good()) {
            return 1;
        }
    }
    return 0;
}
