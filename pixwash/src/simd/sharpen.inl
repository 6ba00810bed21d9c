// Sharpen's walk against the vocabulary of an `Isa`, with the division of
// the running sum by 3 given as `thirdOf`: included inside an anonymous
// namespace by kernels.inl and by simd_avx2_fma.cpp.
//
// The three running values sit in one vector of doubles (two on SSE2): the
// chain of one pixel is paid once for all channels. It is one pixel after
// the other by definition; there is no tail. The running values come from
// `kept` and go back to it after the last row.
template <typename ThirdOf>
void sharpenWith(const BitmapView& view, RowRange rows, SharpenRunning& kept, ThirdOf thirdOf) {
    using P = Isa::PixelD;
    const std::size_t w = widthOf(view);
    const P gain = Isa::splatP(0.8), cap = Isa::splatP(255.0), zero = Isa::splatP(0.0);
    P running = Isa::loadP(kept.values);
    for (std::size_t r = rows.begin; r < rows.end; ++r) {
        std::uint8_t* row = rowAt(view, r);
        const std::uint8_t* partners = plain::partnerRow(view, r);
        for (std::size_t c = 0; c < w; ++c) {
            std::uint8_t* p = pixelAt(row, c);
            const P x = Isa::widenPixel(p);
            if (partners && c + 1 < w) running = Isa::addP(running, Isa::widenPixel(pixelAt(partners, c + 1)));
            P t = thirdOf(running);
            t = Isa::subP(x, t);
            t = Isa::mulP(t, gain);
            running = Isa::maxP(Isa::minP(Isa::addP(x, t), cap), zero);
            const std::uint32_t bytes = Isa::truncatedBytes(running);
            p[0] = static_cast<std::uint8_t>(bytes);
            p[1] = static_cast<std::uint8_t>(bytes >> 8);
            p[2] = static_cast<std::uint8_t>(bytes >> 16);
        }
    }
    Isa::storeP(kept.values, running);
}
