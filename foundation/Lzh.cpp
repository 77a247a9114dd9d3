#include "Lzh.h"

#include "Compression.h"
#include "DebugLog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int RingSize = 2048;             // N
constexpr int LookAhead = 60;              // F
constexpr int Threshold = 2;               // shorter matches are coded as literals
constexpr int Nil = RingSize;              // no node in the search tree
constexpr int CharCount = 256 - Threshold + LookAhead;  // literals and match lengths
constexpr int TableSize = CharCount * 2 - 1;             // Huffman tree nodes
constexpr int Root = TableSize - 1;
constexpr unsigned MaxFreq = 0x8000;

// Codes of the upper 6 bits of a match position: a fixed prefix code, left-aligned in a byte.
struct PositionTables {
    std::array<std::uint8_t, 64> codeLength{};
    std::array<std::uint8_t, 64> code{};
    std::array<std::uint8_t, 256> decodeUpper{};
    std::array<std::uint8_t, 256> decodeLength{};

    PositionTables()
    {
        // 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8, assigned canonically.
        const int counts[] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
        int index = 0;
        unsigned next = 0;  // next code, as an 8-bit left-aligned value
        for (int length = 3; length <= 8; ++length) {
            for (int n = 0; n < counts[length]; ++n, ++index) {
                codeLength[index] = static_cast<std::uint8_t>(length);
                code[index] = static_cast<std::uint8_t>(next);
                const unsigned span = 1u << (8 - length);
                for (unsigned b = next; b < next + span; ++b) {
                    decodeUpper[b] = static_cast<std::uint8_t>(index);
                    decodeLength[b] = static_cast<std::uint8_t>(length);
                }
                next += span;
            }
        }
    }
};

// Index of the first unequal byte of two eight-byte words read from memory.
int LzhFirstDifferentByte(std::uint64_t x, std::uint64_t y)
{
    const std::uint64_t d = x ^ y;
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(d) / 8;
    else
        return std::countl_zero(d) / 8;
}

// Eight bytes read from memory as a number whose first byte is the highest, so that numeric order
// is the order of the bytes.
std::uint64_t LzhBigEndian(std::uint64_t x)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(x);
    else
        return x;
}

// The right link when order is below keyOrder, else the left: a conditional move on the compare
// itself, as a branch would be mispredicted half of the time.
inline std::uint64_t LzhPickBelow(std::uint64_t order, std::uint64_t keyOrder, std::uint64_t left,
                                  std::uint64_t right)
{
#if defined(__x86_64__) && defined(__GNUC__)
    asm("cmp %[key], %[order]\n\tcmovb %[right], %[left]"
        : [left] "+r"(left)
        : [order] "r"(order), [key] "r"(keyOrder), [right] "r"(right)
        : "cc");
    return left;
#else
    return order < keyOrder ? right : left;
#endif
}

const PositionTables& Positions()
{
    static const PositionTables tables;
    return tables;
}

// Adaptive Huffman tree shared by encoder and decoder.
class HuffmanTree
{
public:
    HuffmanTree()
    {
        for (int i = 0; i < CharCount; ++i) {
            freq[i] = 1;
            son[i] = i + TableSize;
            parent[i + TableSize] = i;
        }
        int i = 0;
        for (int j = CharCount; j <= Root; ++j, i += 2) {
            freq[j] = freq[i] + freq[i + 1];
            son[j] = i;
            parent[i] = parent[i + 1] = j;
        }
        std::fill(freq.begin() + TableSize, freq.end(), 0xFFFF);
        parent[Root] = parent[Above] = Above;
        FillGrandparents();
    }

    // Counts one more of symbol c and keeps the counts in order along the array, moving a node past
    // the run of nodes that its count now exceeds.
    void Update(int c)
    {
        if (freq[Root] == MaxFreq)
            Rebuild();
        RaiseFrom(parent[c + TableSize]);
    }

    // The same, given the positions from the symbol's leaf up to the root as the coder just walked
    // them: until a node moves, its parent is the next of them, which is known without reading.
    template<typename Position>
    void UpdateAlong(int c, const Position* positions, int count)
    {
        if (freq[Root] == MaxFreq) {
            Update(c);
            return;
        }
        for (int n = 0; n < count; ++n) {
            const int at = positions[n];
            const unsigned k = ++freq[at];
            if (k > freq[at + 1]) {
                RaiseFrom(MovePast(at, k));
                return;
            }
        }
    }

    // The node at position at, whose count has just risen past the next one, moves on and the
    // counts above it are raised.
    void MoveFrom(int at) { RaiseFrom(MovePast(at, freq[std::size_t(at)])); }

    // A place above the root and its own parent, so that a walk up two levels a step may pass
    // the root by one: its count may wrap, and never moves, as the count after it stays at the top.
    static constexpr int Above = TableSize + CharCount;
    // Counts in rising order; position TableSize and the padding after it, but for Above, stay
    // above any count.
    std::array<std::uint16_t, Above + 16> freq{};
    // Parents of the places, then of the leaves (at TableSize plus the symbol), then of Above.
    std::array<std::uint16_t, Above + 1> parent{};
    std::array<std::uint16_t, TableSize> son{};
    // parent[parent[n]] for each place n: a walk up goes two levels with one read that waits for
    // the last.
    std::array<std::uint16_t, Above + 1> grandparent{};
    // Places a user of the tree watches: watchedMoved is set when the node at one of them changes,
    // and by a rebuild.
    std::array<bool, TableSize> watched{};
    bool watchedMoved = true;

private:
    // Raises the counts from position c up to the root, two levels a step.
    void RaiseFrom(int c)
    {
        do {
            const int up = parent[std::size_t(c)];
            const int upper = grandparent[std::size_t(c)];
            unsigned k = ++freq[std::size_t(c)];
            if (k > freq[std::size_t(c) + 1]) {
                c = MovePast(c, k);
                continue;
            }
            k = ++freq[std::size_t(up)];
            if (k > freq[std::size_t(up) + 1]) {
                c = MovePast(up, k);
                continue;
            }
            c = upper;
        } while (c != Above);
    }

    // The grandparents of the places below the inner node at n, which has just come to n.
    void SetGrandparentsBelow(int n)
    {
        const int s = son[std::size_t(n)];
        if (s >= TableSize)
            return;
        grandparent[std::size_t(s)] = grandparent[std::size_t(s) + 1] = parent[std::size_t(n)];
        for (int b = 0; b < 2; ++b) {
            const int below = son[std::size_t(s + b)];
            if (below < TableSize)
                grandparent[std::size_t(below)] = grandparent[std::size_t(below) + 1] = std::uint16_t(n);
        }
    }

    void FillGrandparents()
    {
        for (int n = 0; n < TableSize; ++n)
            grandparent[std::size_t(n)] = parent[parent[std::size_t(n)]];
        grandparent[Above] = Above;
    }

    // Number of counts equal to value from position from on (at least one). Sixteen are compared at
    // once: the padding after the end stops a run.
    int RunLength(int from, unsigned value) const
    {
#ifdef __SSE2__
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(value));
        for (int at = from;; at += 16) {
            const auto* p = reinterpret_cast<const __m128i*>(&freq[std::size_t(at)]);
            const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(p), wanted);
            const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(p + 1), wanted);
            const unsigned equal = unsigned(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
            if (equal != 0xFFFF)
                return at - from + std::countr_one(equal);
        }
#else
        int at = from;
        while (freq[std::size_t(at)] == value)
            ++at;
        return at - from;
#endif
    }

    // The node at c, whose count has just risen to k, changes place with the last node of the run
    // of k - 1 after it (freq rises with the index). Returns the parent of the node's new place.
    int MovePast(int c, unsigned k)
    {
        const int l = c + RunLength(c + 1, k - 1);
        freq[c] = std::uint16_t(k - 1);  // the count at l, known without reading it
        freq[l] = std::uint16_t(k);
        const int i = son[c];
        parent[i] = l;
        if (i < TableSize)
            parent[i + 1] = l;
        const int j = son[l];
        son[l] = i;
        parent[j] = c;
        if (j < TableSize)
            parent[j + 1] = c;
        son[c] = j;
        SetGrandparentsBelow(c);
        SetGrandparentsBelow(l);
        watchedMoved |= watched[std::size_t(c)] | watched[std::size_t(l)];
        return parent[l];
    }

    // Halves the counts and rebuilds the tree when the root count reaches its limit.
    void Rebuild()
    {
        watchedMoved = true;
        int j = 0;
        for (int i = 0; i < TableSize; ++i) {
            if (son[i] >= TableSize) {
                freq[j] = (freq[i] + 1) / 2;
                son[j] = son[i];
                ++j;
            }
        }
        for (int i = 0, j2 = CharCount; j2 < TableSize; i += 2, ++j2) {
            const unsigned f = freq[i] + freq[i + 1];
            // The counts before j2 are in order: the new node goes after the last one not above f.
            const int k = int(std::upper_bound(freq.begin() + i + 2, freq.begin() + j2, f) - freq.begin());
            std::copy_backward(freq.begin() + k, freq.begin() + j2, freq.begin() + j2 + 1);
            freq[k] = f;
            std::copy_backward(son.begin() + k, son.begin() + j2, son.begin() + j2 + 1);
            son[k] = i;
        }
        for (int i = 0; i < TableSize; ++i) {
            const int k = son[i];
            if (k >= TableSize)
                parent[k] = i;
            else
                parent[k] = parent[k + 1] = i;
        }
        FillGrandparents();
    }
};

class Encoder
{
public:
    // Appends the packed data to out.
    explicit Encoder(QByteArray& out) : m_out(out), m_written(out.size()) {}

    void Encode(const QByteArray& input)
    {
        const auto* in = reinterpret_cast<const std::uint8_t*>(input.constData());
        const qsizetype inSize = input.size();
        qsizetype inPos = 0;
        if (inSize == 0)
            return;
        // Room for a little more than the input; grown if incompressible data needs more.
        m_out.resize(m_written + inSize + inSize / 16 + 64);
        m_dest = reinterpret_cast<std::uint8_t*>(m_out.data());

        for (std::size_t slot = 2 * Nil; slot < m_links.size(); ++slot)
            m_links[slot] = NilLinkAt(int(slot));
        std::fill(m_slot.begin(), m_slot.end(), NotInTree);

        int s = 0;
        int r = RingSize - LookAhead;
        std::memset(m_text.data(), ' ', r);
        int len = 0;
        for (; len < LookAhead && inPos < inSize; ++len)
            m_text[r + len] = in[inPos++];
        for (int i = 1; i <= LookAhead; ++i)
            InsertNode(r - i);
        InsertNode(r);
        do {
            if (m_out.size() - m_written < MaxBytesPerStep) {
                m_out.resize(m_out.size() * 2);
                m_dest = reinterpret_cast<std::uint8_t*>(m_out.data());
            }
            if (m_matchLength > len)
                m_matchLength = len;
            if (m_matchLength <= Threshold) {
                m_matchLength = 1;
                EncodeChar(m_text[r]);
            } else {
                EncodeChar(255 - Threshold + m_matchLength);
                EncodePosition(m_matchPosition);
            }
            const int lastMatchLength = m_matchLength;
            int i = 0;
            while (i < lastMatchLength && inPos < inSize) {
                DeleteNode(s);
                PutText(s, in[inPos++]);
                s = (s + 1) & (RingSize - 1);
                r = (r + 1) & (RingSize - 1);
                // Only the last string of the match is coded next: the others just join the tree.
                const bool last = i == lastMatchLength - 1;
                if (!last && inPos < inSize && ApartFromNext(r, s)) {
                    // The next step's string goes in along with this one; what it removes and
                    // adds first touches neither's tree.
                    DeleteNode(s);
                    PutText(s, in[inPos++]);
                    s = (s + 1) & (RingSize - 1);
                    if (i + 1 == lastMatchLength - 1)
                        InsertTwo<true>(r);
                    else
                        InsertTwo<false>(r);
                    r = (r + 1) & (RingSize - 1);
                    i += 2;
                    continue;
                }
                if (last)
                    InsertNode(r);
                else
                    InsertNode<false>(r);
                ++i;
            }
            while (i++ < lastMatchLength) {
                DeleteNode(s);
                s = (s + 1) & (RingSize - 1);
                r = (r + 1) & (RingSize - 1);
                if (--len)
                    InsertNode(r);
            }
        } while (len > 0);
        if (m_putLength)
            PutByte(m_putBuffer >> 8);
        m_out.resize(m_written);
        if (m_out.capacity() > m_written + m_written / 4 + 4096)
            m_out.squeeze();
    }

private:
    // A link of the search tree: bytes 1 to 6 of the child's string in the top 48 bits, the first
    // highest, so that a step down compares them without first reading the text (a string does not
    // change while its node is in the tree) and links order as their texts do; in the low 16 bits
    // the offset of the child's two links from the start of the links, 16 times the child. An empty
    // link has Nil's offset, and above it its own slot, where a walk that ends on it puts the new
    // node.
    static constexpr std::uint64_t LinkTextMask = ~std::uint64_t(0xFFFF);
    static constexpr std::uint64_t NilLink = std::uint64_t(Nil) * 16;
    static_assert((Nil & (Nil - 1)) == 0, "Nil is the one link offset with its top bit set");
    static std::uint64_t NilLinkAt(int slot) { return std::uint64_t(slot) << 16 | NilLink; }
    static int SlotOfNil(std::uint64_t link) { return int(link >> 16); }
    // The link as it is to be stored at slot: an empty one names its new slot.
    static std::uint64_t LinkAt(std::uint64_t link, int slot) { return IsNil(link) ? NilLinkAt(slot) : link; }
    // Slot of a node that is not in the tree.
    static constexpr std::uint16_t NotInTree = 0xFFFF;
    // One tree for each first byte; its root is a single link.
    static constexpr int RootCount = 256;
    static constexpr int FirstRootSlot = 2 * (Nil + 1);

    static int ChildOf(std::uint64_t link) { return int((link & 0xFFFF) >> 4); }
    static bool IsNil(std::uint64_t link) { return (link & NilLink) != 0; }
    std::uint64_t LinkTo(int node) const
    {
        std::uint64_t bytes;
        std::memcpy(&bytes, &m_text[std::size_t(node) + 1], 8);
        return (LzhBigEndian(bytes) & LinkTextMask) | std::uint64_t(node) * 16;
    }
    std::uint64_t& LeftLink(int p) { return m_links[std::size_t(2 * p)]; }
    std::uint64_t& RightLink(int p) { return m_links[std::size_t(2 * p + 1)]; }
    int Left(int p) const { return ChildOf(m_links[std::size_t(2 * p)]); }
    int Right(int p) const { return ChildOf(m_links[std::size_t(2 * p + 1)]); }

    // A walk down the tree of a string's first byte, to put the string at r in.
    struct Descent {
        int r;
        // The node that holds the same LookAhead bytes and gives its place to r, else Nil.
        int replaced;
        std::uint64_t link;
        std::uint64_t keyLink;
        // Length in the upper bits, RingSize minus the distance below: the largest value is the
        // longest match and, among equals, the nearest.
        unsigned best;
    };

    Descent BeginDescent(int r)
    {
        const std::uint64_t keyLink = LinkTo(r);
        const int slot = FirstRootSlot + m_text[std::size_t(r)];
        LeftLink(r) = NilLinkAt(2 * r);
        RightLink(r) = NilLinkAt(2 * r + 1);
        return {r, Nil, m_links[std::size_t(slot)], keyLink, 0};
    }

    // One step down; false once the walk has come to an empty link or to a node to replace.
    template<bool TakesMatch>
    bool StepDown(Descent& d)
    {
        if (IsNil(d.link))
            return false;
        const int p = ChildOf(d.link);
        // Both ways on are read while this step's compare is still under way; the pick is a
        // conditional move, as a branch would be mispredicted half of the time.
        const auto* links =
            reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const char*>(m_links.data()) + (d.link & 0xFFFF));
        const std::uint64_t left = links[0];
        const std::uint64_t right = links[1];
        const std::uint64_t diff = (d.link ^ d.keyLink) & LinkTextMask;
        const unsigned distance = unsigned((p - d.r) & (RingSize - 1));  // RingSize less the distance
        if (diff != 0) [[likely]] {
            // The child bits in the low bytes of the links only count when the six text bytes
            // agree, and then the text decides.
            if constexpr (TakesMatch)
                d.best = std::max(d.best, (unsigned(1 + std::countl_zero(diff) / 8) << 11) | distance);
            d.link = LzhPickBelow(d.link, d.keyLink, left, right);
        } else {
            int side;  // 1: right (the key is above the node), 0: left
            const int length = MatchLengthFrom7(&m_text[std::size_t(d.r)], &m_text[std::size_t(p)], side);
            if constexpr (TakesMatch)
                d.best = std::max(d.best, (unsigned(length) << 11) | distance);
            if (length == LookAhead) {
                d.replaced = p;
                return false;
            }
            d.link = side ? right : left;
        }
        return true;
    }

    // Links the string in where its walk ended.
    template<bool TakesMatch>
    void EndDescent(const Descent& d)
    {
        if constexpr (TakesMatch)
            TakeMatch(d.best);
        const int r = d.r;
        if (d.replaced == Nil) {
            const int slot = SlotOfNil(d.link);
            m_links[std::size_t(slot)] = d.keyLink;
            m_slot[r] = std::uint16_t(slot);
            return;
        }
        const int p = d.replaced;
        const int up = m_slot[p];
        m_slot[r] = std::uint16_t(up);
        LeftLink(r) = LinkAt(LeftLink(p), 2 * r);
        RightLink(r) = LinkAt(RightLink(p), 2 * r + 1);
        m_slot[Left(p)] = std::uint16_t(2 * r);
        m_slot[Right(p)] = std::uint16_t(2 * r + 1);
        m_links[std::size_t(up)] = d.keyLink;
        m_slot[p] = NotInTree;
    }

    // Puts the string at r into the tree of its first byte and, when asked, takes the longest
    // earlier match (the nearest among equally long ones). A node holding the same LookAhead bytes
    // is replaced.
    template<bool TakesMatch = true>
    void InsertNode(int r)
    {
        Descent d = BeginDescent(r);
        while (StepDown<TakesMatch>(d)) {
        }
        EndDescent<TakesMatch>(d);
    }

    // The same for the strings at r and at the next place, which go to different trees: the two
    // walks, each waiting on its own reads, are taken step by step side by side. Only the second
    // string takes its match, when asked.
    template<bool TakesMatch>
    void InsertTwo(int r)
    {
        Descent first = BeginDescent(r);
        Descent second = BeginDescent((r + 1) & (RingSize - 1));
        bool firstOn;
        bool secondOn;
        do {
            firstOn = StepDown<false>(first);
            secondOn = StepDown<TakesMatch>(second);
        } while (firstOn & secondOn);
        while (firstOn)
            firstOn = StepDown<false>(first);
        while (secondOn)
            secondOn = StepDown<TakesMatch>(second);
        EndDescent<false>(first);
        EndDescent<TakesMatch>(second);
    }

    // True when the string at r and the one after it go to different trees, and the node at s,
    // which leaves before the second goes in, is in neither's tree.
    bool ApartFromNext(int r, int s) const
    {
        const std::uint8_t first = m_text[std::size_t(r)];
        return first != m_text[std::size_t((r + 1) & (RingSize - 1))]
               && (m_slot[std::size_t(s)] == NotInTree || m_text[std::size_t(s)] != first);
    }

    // Puts byte c at s of the ring, and into the copy after its end that the compares read past it.
    void PutText(int s, std::uint8_t c)
    {
        m_text[std::size_t(s)] = c;
        if (s < LookAhead - 1)
            m_text[std::size_t(s) + RingSize] = c;
    }

    void TakeMatch(unsigned best)
    {
        const int length = int(best >> 11);
        if (length > Threshold) {
            m_matchLength = length;
            m_matchPosition = RingSize - int(best & (RingSize - 1)) - 1;
        } else {
            m_matchLength = 0;
        }
    }

    // Common run of a and b when bytes 1 to 6 agree: compared eight bytes at a time from byte 7,
    // LookAhead when all agree; side tells whether a is above b at the first difference.
    static int MatchLengthFrom7(const std::uint8_t* a, const std::uint8_t* b, int& side)
    {
        for (int i = 7; i < LookAhead; i += 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x == y)
                continue;
            const int at = i + LzhFirstDifferentByte(x, y);
            if (at >= LookAhead)
                break;
            side = a[at] > b[at];
            return at;
        }
        side = 1;
        return LookAhead;
    }

    void DeleteNode(int p)
    {
        const int slot = m_slot[p];
        if (slot == NotInTree)
            return;
        const std::uint64_t leftLink = LeftLink(p);
        const std::uint64_t rightLink = RightLink(p);
        const int left = ChildOf(leftLink);
        const int right = ChildOf(rightLink);
        // The node q takes p's place. A link carries its child's text, so the one to q is moved
        // there as it is.
        int q;
        std::uint64_t qLink;
        if ((left == Nil) | (right == Nil)) {
            // At most one child: it takes p's place.
            qLink = right == Nil ? leftLink : rightLink;
            q = ChildOf(qLink);
        } else {
            // Two: the greatest node below p's left takes p's place.
            q = left;
            qLink = leftLink;
            std::uint64_t next = RightLink(q);
            if (!IsNil(next)) {
                int up;
                do {
                    up = q;
                    qLink = next;
                    q = ChildOf(next);
                    next = RightLink(q);
                } while (!IsNil(next));
                const int qSlot = 2 * up + 1;
                m_links[std::size_t(qSlot)] = LinkAt(LeftLink(q), qSlot);
                m_slot[Left(q)] = std::uint16_t(qSlot);
                LeftLink(q) = leftLink;
                m_slot[left] = std::uint16_t(2 * q);
            }
            RightLink(q) = rightLink;
            m_slot[right] = std::uint16_t(2 * q + 1);
        }
        m_slot[q] = std::uint16_t(slot);
        m_links[std::size_t(slot)] = LinkAt(qLink, slot);
        m_slot[p] = NotInTree;
    }

    void PutByte(unsigned byte) { m_dest[m_written++] = static_cast<std::uint8_t>(byte); }

    // Appends the top `length` bits of the 16-bit code.
    void PutCode(int length, unsigned code)
    {
        if (length <= 16 && m_putLength < 8) [[likely]] {
            // The bits held and the code after them, left-aligned in a word that is stored whole;
            // the room after the output takes the bytes past the complete ones.
            const std::uint32_t word = (std::uint32_t(m_putBuffer) << 16) | (code << (16 - m_putLength));
            const int total = m_putLength + length;
            const std::uint32_t bytes = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
            std::memcpy(m_dest + m_written, &bytes, 4);
            m_written += total >> 3;
            m_putBuffer = (word << (total & ~7)) >> 16;
            m_putLength = total & 7;
            return;
        }
        // A code of a deep tree: as the classic 16-bit writer has it.
        m_putBuffer |= code >> m_putLength;
        m_putBuffer &= 0xFFFF;
        m_putLength += length;
        if (m_putLength >= 8) {
            PutByte(m_putBuffer >> 8);
            m_putLength -= 8;
            if (m_putLength >= 8) {
                PutByte(m_putBuffer & 0xFF);
                m_putLength -= 8;
                m_putBuffer = (code << (length - m_putLength)) & 0xFFFF;
            } else {
                m_putBuffer = (m_putBuffer << 8) & 0xFFFF;
            }
        }
    }

    void EncodeChar(int c)
    {
        if (m_tree.freq[Root] == MaxFreq) [[unlikely]] {
            WalkAndCount<false>(c);
            m_tree.Update(c);
        } else {
            WalkAndCount<true>(c);
        }
    }

    // Walks from the leaf's place to the root, two levels a step, and puts the code, collected from
    // its last bit. When Counts, the counts on the way are raised as the walk passes them, until
    // one passes the count after it: that node and those above it are raised by a move once the
    // code is out.
    template<bool Counts>
    void WalkAndCount(int c)
    {
        unsigned code = 0;
        int count = 0;
        int moving = -1;
        const auto visit = [&](int n) {
            code = (code >> 1) | ((unsigned(n) & 1) << 15);
            ++count;
            if constexpr (Counts) {
                if (moving < 0) {
                    const unsigned f = ++m_tree.freq[std::size_t(n)];
                    if (f > m_tree.freq[std::size_t(n) + 1]) [[unlikely]]
                        moving = n;
                }
            }
        };
        int k = m_tree.parent[c + TableSize];
        for (;;) {
            const int up = m_tree.parent[std::size_t(k)];
            const int upper = m_tree.grandparent[std::size_t(k)];
            visit(k);
            if (up == Root)
                break;
            visit(up);
            if (upper == Root)
                break;
            k = upper;
        }
        PutCode(count, code);
        if constexpr (Counts) {
            if (moving < 0)
                ++m_tree.freq[Root];
            else
                m_tree.MoveFrom(moving);
        }
    }

    void EncodePosition(int position)
    {
        const PositionTables& t = Positions();
        const int upper = position >> 6;
        const int length = t.codeLength[upper];
        const unsigned code = static_cast<unsigned>(t.code[upper]) << 8;
        const unsigned lower = static_cast<unsigned>(position & 0x3F);
        if (m_putLength < 8) {
            // Both parts at once: the writer holds no bits of a deep code.
            PutCode(length + 6, code | lower << (10 - length));
        } else {
            PutCode(length, code);
            PutCode(6, lower << 10);
        }
    }

    // A symbol and a position give at most six bytes, and PutCode stores four from the last.
    static constexpr qsizetype MaxBytesPerStep = 16;
    QByteArray& m_out;
    qsizetype m_written;
    std::uint8_t* m_dest = nullptr;
    HuffmanTree m_tree;
    // Room for the eight-byte reads of MatchLengthFrom7 and LinkTo past the look-ahead copy.
    std::array<std::uint8_t, RingSize + LookAhead - 1 + 8> m_text{};
    // Links of the search tree: two for each node side by side (left, right), then one for each
    // root.
    static_assert(Nil < 1 << 12, "a node number must fit in 12 bits");
    static_assert(FirstRootSlot + RootCount <= NotInTree, "a slot must fit in 16 bits");
    std::array<std::uint64_t, FirstRootSlot + RootCount> m_links{};
    // Index in m_links of the link to each node (NotInTree when it is in no tree); the entry for
    // Nil takes writes for absent children.
    std::array<std::uint16_t, RingSize + 1> m_slot{};
    int m_matchPosition = 0;
    int m_matchLength = 0;
    unsigned m_putBuffer = 0;
    int m_putLength = 0;
};

// The bit input of the decoder. Kept in a local of the decoding loop, so that it stays in
// registers: the output is written through byte pointers, which may alias any member.
struct LzhBitReader {
    const std::uint8_t* data;
    qsizetype size;
    qsizetype pos = 0;         // bytes taken into the buffer
    std::uint64_t buffer = 0;  // left-aligned
    int count = 0;

    // Keeps at least 25 bits in the buffer, and at most 63; bytes past the end of the data read
    // as 0.
    void Fill()
    {
        if (count > 24)
            return;
        if (pos + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + pos, 8);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            const int take = (63 - count) / 8;
            buffer |= (word >> (64 - take * 8)) << (64 - count - take * 8);
            pos += take;
            count += take * 8;
            return;
        }
        while (count <= 55) {
            const std::uint64_t byte = pos < size ? data[pos] : 0;
            ++pos;
            buffer |= byte << (56 - count);
            count += 8;
        }
    }

    // True once a bit past the end of the data has been used, which needs a byte past it taken.
    bool Overrun() const { return pos > size && pos * 8 - count > size * 8; }

    // Takes at most the bits in the buffer.
    void Take(int bits)
    {
        buffer <<= bits;
        count -= bits;
    }

    int GetBit()
    {
        Fill();
        const int bit = static_cast<int>(buffer >> 63);
        buffer <<= 1;
        --count;
        return bit;
    }

    int GetByte()
    {
        Fill();
        const int byte = static_cast<int>(buffer >> 56);
        buffer <<= 8;
        count -= 8;
        return byte;
    }
};

class Decoder
{
public:
    Decoder(const std::uint8_t* data, qsizetype size) : m_data(data), m_size(size) {}

    // Decodes exactly `length` bytes; false when the stream ends early or a match runs past the end.
    bool Decode(qsizetype length, QByteArray& out)
    {
        out.clear();
        if (length == 0)
            return true;
        // Grows with the output rather than with the stated length, which may be false.
        qsizetype capacity = qMin<qsizetype>(length, qMax<qsizetype>(m_size * 4, 4096));
        out.resize(capacity);
        // Past this count the room left may not hold a match.
        qsizetype growAt = capacity < length ? capacity - LookAhead : length;
        auto* dest = reinterpret_cast<std::uint8_t*>(out.data());
        std::array<std::uint8_t, RingSize> text{};
        std::memset(text.data(), ' ', RingSize - LookAhead);
        int r = RingSize - LookAhead;
        qsizetype count = 0;
        LzhBitReader in{m_data, m_size};
        while (count < length) {
            if (count > growAt) {
                capacity = qMin(length, capacity * 2);
                out.resize(capacity);
                dest = reinterpret_cast<std::uint8_t*>(out.data());
                growAt = capacity < length ? capacity - LookAhead : length;
            }
            const int c = DecodeChar(in);
            if (in.Overrun()) {
                out.clear();
                return false;
            }
            if (c < 256) {
                dest[count++] = static_cast<std::uint8_t>(c);
                text[r] = static_cast<std::uint8_t>(c);
                r = (r + 1) & (RingSize - 1);
                continue;
            }
            const int start = (r - DecodePosition(in) - 1) & (RingSize - 1);
            const int matchLength = c - 255 + Threshold;
            if (in.Overrun() || count + matchLength > length) {
                out.clear();
                return false;
            }
            for (int k = 0; k < matchLength; ++k) {
                const std::uint8_t b = text[(start + k) & (RingSize - 1)];
                dest[count++] = b;
                text[r] = b;
                r = (r + 1) & (RingSize - 1);
            }
        }
        out.truncate(count);
        return true;
    }

private:
    // The first levels of the Huffman tree for each value of the next PrefixBits bits: the places
    // passed (as in a path from the leaf up), the last of them and their number.
    static constexpr int PrefixBits = 8;
    struct Prefix {
        std::array<std::uint16_t, PrefixBits> positions{};
        std::uint16_t last = 0;  // the deepest place
        std::uint8_t depth = 0;
    };

    int DecodeChar(LzhBitReader& in)
    {
        // The table is refilled at most once every RefillGap characters: while the tree is young
        // it moves at almost every character, and a short message would spend its time refilling.
        // Until then the walk starts at the root.
        static constexpr Prefix FromRoot{{}, Root, 0};
        const Prefix* table = m_prefixes.data();
        if (m_tree.watchedMoved) {
            if (m_sinceFill >= RefillGap) {
                FillPrefixes();
                m_sinceFill = 0;
            } else {
                table = nullptr;
            }
        }
        ++m_sinceFill;
        // The path is kept from the leaf up, filled from the end of the array. The first levels
        // come from the table at once; the rest one bit at a time.
        std::array<std::uint16_t, CharCount + 1> path;
        path[CharCount] = Root;
        in.Fill();
        const Prefix& prefix = table ? table[std::size_t(in.buffer >> (64 - PrefixBits))] : FromRoot;
        std::memcpy(&path[CharCount - PrefixBits], prefix.positions.data(), sizeof prefix.positions);
        int used = prefix.depth;
        std::uint16_t* at = path.data() + CharCount - used;
        std::uint64_t bits = in.buffer << used;
        int c = m_tree.son[prefix.last];
        while (c < TableSize) {
            if (used == in.count) {
                in.Take(used);
                in.Fill();
                bits = in.buffer;
                used = 0;
            }
            c += int(bits >> 63);
            bits <<= 1;
            ++used;
            *--at = std::uint16_t(c);
            c = m_tree.son[std::size_t(c)];
        }
        in.Take(used);
        c -= TableSize;
        m_tree.UpdateAlong(c, at, int(path.data() + CharCount + 1 - at));
        return c;
    }

    // For each value of the next PrefixBits bits, the places passed from the root down, until a
    // leaf or PrefixBits levels; the tree then watches the inner places whose sons were read.
    void FillPrefixes()
    {
        m_tree.watched.fill(false);
        Prefix prefix;
        FillPrefixesBelow(Root, 0, 0, prefix);
        m_tree.watchedMoved = false;
    }

    // prefix holds the places above n (the first level last); value is the code that led to n.
    void FillPrefixesBelow(int n, int depth, unsigned value, Prefix& prefix)
    {
        const int son = m_tree.son[std::size_t(n)];
        if (depth == PrefixBits || son >= TableSize) {
            prefix.depth = std::uint8_t(depth);
            prefix.last = std::uint16_t(n);
            const unsigned first = value << (PrefixBits - depth);
            std::fill_n(m_prefixes.begin() + first, 1u << (PrefixBits - depth), prefix);
            return;
        }
        m_tree.watched[std::size_t(n)] = true;
        for (int bit = 0; bit < 2; ++bit) {
            prefix.positions[std::size_t(PrefixBits - 1 - depth)] = std::uint16_t(son + bit);
            FillPrefixesBelow(son + bit, depth + 1, value * 2 + unsigned(bit), prefix);
        }
    }

    int DecodePosition(LzhBitReader& in)
    {
        const PositionTables& t = Positions();
        int i = in.GetByte();
        const int upper = t.decodeUpper[i] << 6;
        int extra = t.decodeLength[i] - 2;
        while (extra--)
            i = (i << 1) + in.GetBit();
        return upper | (i & 0x3F);
    }

    const std::uint8_t* m_data;
    qsizetype m_size;
    HuffmanTree m_tree;
    std::array<Prefix, 1 << PrefixBits> m_prefixes{};
    static constexpr int RefillGap = 256;
    int m_sinceFill = RefillGap;  // characters decoded since the table was filled
};

} // namespace

QByteArray LzhEncode(const QByteArray& data, bool withCrc)
{
    QByteArray out(withCrc ? 6 : 4, '\0');
    WriteLE32(out.data() + (withCrc ? 2 : 0), static_cast<quint32>(data.size()));
    Encoder encoder(out);
    encoder.Encode(data);
    if (withCrc)
        WriteCrcPrefix(out);
    return out;
}

bool LzhDecode(const QByteArray& packed, bool withCrc, QByteArray& data, qsizetype maxSize)
{
    data.clear();
    const qsizetype header = withCrc ? 6 : 4;
    if (packed.size() < header) {
        WriteDebugLog(2, QByteArrayLiteral("LZH: block too short"));
        return false;
    }
    if (withCrc) {
        if (!HasValidCrcPrefix(packed)) {
            WriteDebugLog(2, QByteArrayLiteral("LZH: CRC mismatch"));
            return false;
        }
    }
    const quint32 length = ReadLE32(packed.constData() + header - 4);
    const qsizetype limit = withCrc ? maxSize : qMin(maxSize, MaxLzhPlainFormSize);
    if (length > static_cast<quint64>(limit)) {
        WriteDebugLog(2, QByteArrayLiteral("LZH: stated length ") + QByteArray::number(length)
                             + QByteArrayLiteral(" above the limit of ") + QByteArray::number(limit));
        return false;
    }
    Decoder decoder(reinterpret_cast<const std::uint8_t*>(packed.constData()) + header,
                    packed.size() - header);
    if (!decoder.Decode(length, data)) {
        WriteDebugLog(2, QByteArrayLiteral("LZH: malformed data"));
        data.clear();
        return false;
    }
    return true;
}

bool LoadLzhLibrary()
{
    return true;
}

bool LZHCompressString(const QByteArray& text, QByteArray& packed, bool withCrc)
{
    packed.clear();
    if (!withCrc && text.size() > MaxLzhPlainFormSize)
        return false;
    if (text.size() > 0xFFFFFFFFLL)
        return false;
    packed = LzhEncode(text, withCrc);
    return true;
}

bool LZHDecompressString(const QByteArray& packed, QByteArray& text, bool withCrc)
{
    return LzhDecode(packed, withCrc, text);
}
