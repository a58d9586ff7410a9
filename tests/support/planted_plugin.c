/* A shared object that must never be loaded: loading it leaves a mark (the
 * file $HM_PLANTED_MARK), so a test sees whether a folder it was planted in
 * was searched. It looks like a format plugin to whoever lists the folder. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void planted(void) {
    const char* mark = getenv("HM_PLANTED_MARK");
    if (!mark || !*mark) return;
    FILE* f = fopen(mark, "a");
    if (f) {
        fputs("loaded\n", f);
        fclose(f);
    }
}

int HM_FMT_VERSION(unsigned short a, unsigned short b) {
    (void)a;
    (void)b;
    return 1;
}
