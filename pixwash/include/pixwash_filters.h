/* The filters of pixwash, in the order of their ordinals: the one list from
 * which the library's exports, its dispatch and the declarations of its
 * passes are made, and the tables of the tests, the benchmark and pixhost.
 *
 * PIXWASH_FILTERS(F, FA) expands to, for each filter,
 *   F(Name, pass, ordinal, description)
 *     for a filter of the ObjectId alone, or
 *   FA(Name, pass, ordinal, argument, example, description)
 *     for one that takes one more signed 32-bit integer,
 * where Name is the export, pass the library's function that runs it,
 * ordinal its place in the export table (1, 2, ... in the order of the
 * names), argument the name of the second argument, example a value of it
 * that shows what the filter does, and description one line for people.
 *
 * The build makes the export definitions of both libraries (pixwash.def
 * with these ordinals, and the version script pixwash.map) from this list,
 * and pixwash.h declares the exports from it. */
#ifndef PIXWASH_FILTERS_H
#define PIXWASH_FILTERS_H

#define PIXWASH_FILTERS(F, FA)                                                                     \
    FA(Brighten, brighten, 1, amount, 60, "adds AMOUNT to every colour channel, at most 255")       \
    FA(Darken, darken, 2, amount, 60, "subtracts AMOUNT from every colour channel, at least 0")     \
    F(Emboss, emboss, 3, "relief from the difference to a neighbour")                              \
    FA(Frost, frost, 4, copyCount, 1, "scatters pixels at random, like frosted glass") \
    F(Grayscale, grayscale, 5, "mean of the three colour channels")                                \
    F(Hcontrast, hcontrast, 6, "edge map (Roberts cross)")                                         \
    F(Invert, invert, 7, "complements every colour channel")                                       \
    F(Monochrome, monochrome, 8, "weighted grey")                                                  \
    F(Sepia, sepia, 9, "old photograph tones")                                                     \
    F(Sharpen, sharpen, 10, "pushes every pixel away from a running average")                      \
    F(Soften, soften, 11, "3 x 3 blur, in place")

#endif
