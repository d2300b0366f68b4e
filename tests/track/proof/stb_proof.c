/* SPDX-License-Identifier: MIT */
/* A program over stb, the single-file C libraries Debian ships in libstb-dev, included
   unchanged: it writes an image as PNG, reads it back, counts words in a string hash map and
   grows an array. Built tracked with kavra_track() and untracked; both must write the same
   output. With "leak" it keeps three of the library's blocks, which the report must show at
   the lines inside the library that allocated them.

     stb_proof correct|leak OUTPUT-FILE */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_DS_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stb_ds.h"
#include "stb_image.h"
#include "stb_image_write.h"

#define WIDTH 61
#define HEIGHT 47

struct WordCount {
    char* key;
    int value;
};

static unsigned long Checksum(const unsigned char* pb, size_t cb)
{
    unsigned long u = 5381;
    size_t i;
    for (i = 0; i < cb; ++i)
        u = (u * 33 + pb[i]) & 0xffffffffUL;
    return u;
}

int main(int argc, char** argv)
{
    static const char kszText[] = "the quick brown fox jumps over the lazy dog and the dog sleeps while the fox runs";
    static const char* const kapszWords[] = {"the", "fox", "dog", "cat"};
    unsigned char* pbImage;
    unsigned char* pbPng;
    unsigned char* pbBack;
    struct WordCount* pCounts = NULL;
    int* pnPrimes = NULL;
    char szText[sizeof(kszText)];
    char* pszWord;
    int cbPng, nWidth, nHeight, nChannels, x, y, i, n;
    int bLeak = argc > 2 && strcmp(argv[1], "leak") == 0;
    FILE* pf = argc > 2 ? fopen(argv[2], "w") : NULL;
    if (pf == NULL)
        return 2;

    pbImage = (unsigned char*)malloc(WIDTH * HEIGHT * 3);
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            pbImage[(y * WIDTH + x) * 3] = (unsigned char)(x * 4);
            pbImage[(y * WIDTH + x) * 3 + 1] = (unsigned char)(y * 5);
            pbImage[(y * WIDTH + x) * 3 + 2] = (unsigned char)((x ^ y) * 3);
        }
    }
    pbPng = stbi_write_png_to_mem(pbImage, WIDTH * 3, WIDTH, HEIGHT, 3, &cbPng);
    pbBack = stbi_load_from_memory(pbPng, cbPng, &nWidth, &nHeight, &nChannels, 3);
    fprintf(pf, "png: %d bytes, checksum %08lx\n", cbPng, Checksum(pbPng, (size_t)cbPng));
    fprintf(pf, "decoded: %dx%d, %d channels, %s\n", nWidth, nHeight, nChannels,
            pbBack != NULL && memcmp(pbBack, pbImage, WIDTH * HEIGHT * 3) == 0 ? "as written" : "different");

    sh_new_strdup(pCounts);
    memcpy(szText, kszText, sizeof(kszText));
    for (pszWord = strtok(szText, " "); pszWord != NULL; pszWord = strtok(NULL, " ")) {
        n = shget(pCounts, pszWord);
        shput(pCounts, pszWord, n + 1);
    }
    for (i = 0; i < 4; ++i)
        fprintf(pf, "%s: %d\n", kapszWords[i], shget(pCounts, kapszWords[i]));
    fprintf(pf, "distinct words: %d\n", (int)shlen(pCounts));

    for (n = 2; arrlen(pnPrimes) < 500; ++n) {
        for (i = 0; i < arrlen(pnPrimes) && n % pnPrimes[i] != 0; ++i)
            ;
        if (i == arrlen(pnPrimes))
            arrput(pnPrimes, n);
    }
    fprintf(pf, "primes: %d, the last %d\n", (int)arrlen(pnPrimes), arrlast(pnPrimes));

    shfree(pCounts);
    free(pbImage);
    if (!bLeak) {
        STBIW_FREE(pbPng);
        stbi_image_free(pbBack);
        arrfree(pnPrimes);
    }
    return fclose(pf) == 0 ? 0 : 2;
}
