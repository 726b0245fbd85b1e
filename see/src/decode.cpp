// The network's outputs read as text: the best path, characters and words with their
// certainties, as the engine reads them without a dictionary.

#include "linemodel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace see::lines {

LineText LineReader::decode(const std::vector<float>& probs, int steps) const {
    // The best path as the engine's search finds it without a dictionary: at each step the
    // two best codes and the null compete; a character may take a step with the null's
    // probability added when it is followed by a repeat of itself (and the null may lend a
    // repeat its probability when no repeat follows), so a character fading into the nulls
    // around it is not lost. Certainty of a step is its log probability with the engine's
    // offset (its search also scales that, which the engine's confidences on the line corpus
    // show does not reach them). A character is as certain as its least certain step (and
    // the nulls before it); a word as its least certain character and the spaces either
    // side, and scores 100 + 5 * 7 * certainty.
    constexpr float kOffset = -0.085f, kWordScale = 7.0f;
    const int codes = model_->codes(), null = model_->nullCode(), space = model_->spaceCode();
    enum Cont { any, onlyDup, noDup };
    struct Node {
        int code = -1;
        Cont cont = any;
        bool dup = false;
        float cert = 0, score = -std::numeric_limits<float>::infinity();
        int prev = -1; // index into the previous step's nodes
    };
    constexpr int kSlots = 9; // three codes by three continuations
    std::vector<Node> nodes(static_cast<std::size_t>(steps) * kSlots);
    const auto certainty = [&](float prob) {
        const float logp = prob > std::exp(-20.0f) ? std::log(prob) : -20.0f;
        return logp + kOffset;
    };
    int top = -1, secondTop = -1;
    for (int t = 0; t < steps; ++t) {
        const float* p = probs.data() + std::size_t(t) * std::size_t(codes);
        top = 0, secondTop = -1;
        for (int c = 1; c < codes; ++c) {
            if (p[c] > p[top]) secondTop = top, top = c;
            else if (secondTop < 0 || p[c] > p[secondTop]) secondTop = c;
        }
        std::array<int, 3> candidates{top, secondTop, null};
        int count = 3;
        if (top == null) candidates = {top, secondTop, -1}, count = 2;
        else if (secondTop == null) candidates = {top, null, -1}, count = 2;
        Node* here = nodes.data() + std::size_t(t) * kSlots;
        const auto slot = [&](int code, Cont cont) -> Node* {
            for (int i = 0; i < count; ++i)
                if (candidates[std::size_t(i)] == code) return here + i * 3 + int(cont);
            return nullptr;
        };
        const auto offer = [&](int code, Cont cont, bool dup, float cert, float before, int prev) {
            Node* n = slot(code, cont);
            if (!n || before + cert <= n->score) return;
            *n = {code, cont, dup, cert, before + cert, prev};
        };
        const auto fresh = [&](int prevCode, Cont prevCont, float before, int prev) {
            for (int i = 0; i < count; ++i) {
                const int c = candidates[std::size_t(i)];
                if (c == prevCode) continue;
                const float cert = certainty(p[c]);
                if (cert < -20.0f && c != null) continue;
                offer(c, any, false, cert, before, prev);
                if (c == null) continue;
                float prob = p[c] + p[null];
                if (prevCont == any && prevCode >= 0 && prevCode != null &&
                    ((prevCode == top && c == secondTop) || (c == top && prevCode == secondTop)))
                    prob += p[prevCode];
                offer(c, onlyDup, false, certainty(prob), before, prev);
            }
        };
        if (t == 0) {
            fresh(-1, any, 0.0f, -1);
            continue;
        }
        const Node* before = here - kSlots;
        for (int i = 0; i < kSlots; ++i) {
            const Node& b = before[i];
            if (b.code < 0 || !std::isfinite(b.score)) continue;
            if (slot(b.code, any)) { // the same code again
                if (b.cont != noDup) offer(b.code, any, true, certainty(p[b.code]), b.score, i);
                if (b.cont == any && b.code != null)
                    offer(b.code, noDup, true, certainty(p[b.code] + p[null]), b.score, i);
            }
            if (b.cont == onlyDup) continue;
            fresh(b.code, b.cont, b.score, i);
        }
    }
    // The path back from the best end that does not wait for a repeat.
    std::vector<const Node*> path(static_cast<std::size_t>(steps), nullptr);
    if (steps > 0) {
        const Node* last = nodes.data() + std::size_t(steps - 1) * kSlots;
        int best = -1;
        for (int i = 0; i < kSlots; ++i)
            if (last[i].code >= 0 && last[i].cont != onlyDup && std::isfinite(last[i].score) &&
                (best < 0 || last[i].score > last[best].score))
                best = i;
        for (int t = steps - 1; t >= 0 && best >= 0; --t) {
            const Node* n = nodes.data() + std::size_t(t) * kSlots + best;
            path[std::size_t(t)] = n;
            best = n->prev;
        }
        if (!path[0]) path.clear();
    }
    struct Char { int code; float cert; };
    std::vector<Char> chars;
    for (std::size_t t = 0; t < path.size();) {
        float cert = 0;
        while (t < path.size() && (path[t]->code == null || model_->text(path[t]->code).empty()))
            cert = std::min(cert, path[t++]->cert);
        if (t == path.size()) {
            if (!chars.empty()) chars.back().cert = std::min(chars.back().cert, cert);
            break;
        }
        const int code = path[t]->code;
        if (code == space && !chars.empty()) { // nulls before a space go to the character
            chars.back().cert = std::min(chars.back().cert, cert);
            cert = 0;
        }
        do {
            cert = std::min(cert, path[t++]->cert);
        } while (t < path.size() && path[t]->dup);
        chars.push_back({code, cert});
    }

    LineText result;
    int confSum = 0, words = 0;
    double prevSpace = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars[i].code == space) {
            prevSpace = double(chars[i].cert);
            ++i;
            continue;
        }
        double cert = 0;
        std::string text;
        for (; i < chars.size() && chars[i].code != space; ++i) {
            cert = std::min(cert, double(chars[i].cert));
            text += model_->text(chars[i].code);
        }
        const double nextSpace = i < chars.size() ? double(chars[i].cert) : 0.0;
        const double word = std::min(cert, std::min(nextSpace, prevSpace)) * double(kWordScale);
        confSum += std::clamp(static_cast<int>(100 + 5 * word), 0, 100);
        ++words;
        if (!result.text.empty()) result.text += ' ';
        result.text += text;
        prevSpace = 0;
    }
    result.conf = words > 0 ? (confSum / words) / 100.0 : 0.0;
    return result;
}

} // namespace see::lines
