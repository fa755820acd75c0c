// Stands in for a newly released program: notes that it ran, which version it is and from where.
#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
    if (const char* log = std::getenv("KORVANE_FAKE_LOG")) {
        if (std::FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %s\n", FAKE_VERSION, argv[0]);
            std::fclose(file);
        }
    }
    return 0;
}
