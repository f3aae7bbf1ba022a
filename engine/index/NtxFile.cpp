// Single-order index files: 1024-byte header, classic B-tree pages with an
// item offset table, keys in every page.
#include <algorithm>
#include <cstring>

#include "engine/Error.h"
#include "engine/index/ClassicTree.h"

namespace tabulon::engine::idx {

namespace {

constexpr uint32_t kPage = 1024;

std::string cString(const unsigned char* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

int maxItemsFor(int keyLen) {
    int m = 1022 / (keyLen + 10) - 1;
    if (m % 2 == 1 && m > 2) --m;
    return m;
}

std::string baseUpper(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = b.find_last_of('.');
    if (dot != std::string::npos) b.resize(dot);
    for (auto& c : b)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return b;
}

class NtxFile;

class NtxTag final : public ClassicTag {
public:
    NtxTag(IndexFile& f, TagInfo info, int maxItem, uint32_t root) : ClassicTag(f, std::move(info)) {
        maxItem_ = maxItem;
        half_ = std::max(1, maxItem / 2);
        root_ = root;
        invert_ = info_.descending;
    }
    bool recOrdered() const override { return false; }
    int maxItem() const { return maxItem_; }

protected:
    Node decode(uint32_t off, const std::string&) override {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        int n = rd16(p);
        if (n > maxItem_)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) + " keys, more than " +
                    std::to_string(maxItem_));
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        Node node = spareNode(spare_);
        node.off = off;
        sizeEntries(node.e, static_cast<size_t>(n));
        node.child.resize(static_cast<size_t>(n) + 1);
        bool anyChild = false;
        for (int i = 0; i <= n; ++i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + item > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            uint32_t child = rd32(p + o);
            node.child[static_cast<size_t>(i)] = child;
            if (child) anyChild = true;
            if (i < n) {
                Entry& e = node.e[static_cast<size_t>(i)];
                e.rec = rd32(p + o + 4);
                setKey(e.key, reinterpret_cast<const char*>(p + o + 8),
                       static_cast<size_t>(info_.keyLen));
            }
        }
        node.leaf = !anyChild;
        if (node.leaf) node.child.clear();
        return node;
    }

    bool searchLeaf(uint32_t off, const std::string&, const LeafQuery& query, LeafHit& hit,
                    Entry& out) override {
        file_.readPageInto(off, kPage, page_);
        const auto* p = reinterpret_cast<const unsigned char*>(page_.data());
        const int n = rd16(p);
        if (n > maxItem_)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(maxItem_));
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        const size_t kl = static_cast<size_t>(info_.keyLen);
        for (int i = 0; i <= n; ++i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + item > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            if (rd32(p + o)) return false; // a child: no leaf
        }
        // Keys stand uncompressed: a binary search over the item table.
        auto item_at = [&](size_t i) { return p + rd16(p + 2 + 2 * i); };
        size_t lo = 0, hi = static_cast<size_t>(n);
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            const unsigned char* q = item_at(mid);
            size_t same = 0;
            if (query.before(mid, reinterpret_cast<const char*>(q + 8), kl, same))
                lo = mid + 1;
            else
                hi = mid;
        }
        hit.count = static_cast<size_t>(n);
        hit.idx = lo;
        if (lo < hit.count) {
            const unsigned char* q = item_at(lo);
            out.key.assign(reinterpret_cast<const char*>(q + 8), kl);
            out.rec = rd32(q + 4);
        }
        return true;
    }

    bool searchBranch(const std::string& page, uint32_t off, const LeafQuery& query, size_t& idx,
                      uint32_t& child, std::string*) override {
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        const int n = rd16(p);
        if (n > maxItem_)
            corrupt("page " + std::to_string(off) + " holds " + std::to_string(n) +
                    " keys, more than " + std::to_string(maxItem_));
        const size_t kl = static_cast<size_t>(info_.keyLen);
        auto itemAt = [&](size_t i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + kl + 8 > kPage)
                corrupt("item offset " + std::to_string(o) + " out of page " + std::to_string(off));
            return p + o;
        };
        size_t lo = 0, hi = static_cast<size_t>(n);
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            size_t same = 0;
            if (query.before(mid, reinterpret_cast<const char*>(itemAt(mid) + 8), kl, same))
                lo = mid + 1;
            else
                hi = mid;
        }
        idx = lo;
        child = rd32(itemAt(lo));
        return true; // only pages that are no leaf come here
    }

    bool isLeafPage(uint32_t off) override {
        std::string page = file_.readPage(off, kPage);
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        const int n = std::min<int>(rd16(p), maxItem_);
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        for (int i = 0; i <= n; ++i) {
            size_t o = rd16(p + 2 + 2 * i);
            if (o < 2 || o + item > kPage) return false; // decode names the fault
            if (rd32(p + o)) return false;
        }
        return true;
    }

    void encode(const Node& n, char* page) override {
        auto* p = reinterpret_cast<unsigned char*>(page);
        const size_t item = static_cast<size_t>(info_.keyLen) + 8;
        wr16(p, static_cast<uint32_t>(n.e.size()));
        size_t base = 2 + 2 * static_cast<size_t>(maxItem_ + 1);
        for (int i = 0; i <= maxItem_; ++i) wr16(p + 2 + 2 * i, static_cast<uint32_t>(base + i * item));
        for (size_t i = 0; i <= n.e.size(); ++i) {
            unsigned char* it = p + base + i * item;
            wr32(it, n.leaf ? 0 : n.child[i]);
            if (i < n.e.size()) {
                wr32(it + 4, n.e[i].rec);
                std::memcpy(it + 8, n.e[i].key.data(), std::min<size_t>(n.e[i].key.size(), info_.keyLen));
            }
        }
    }

    bool fits(const Node& n) override { return n.e.size() <= static_cast<size_t>(maxItem_); }
    bool partFits(const Node&, size_t from, size_t to, const std::string&) override {
        return to - from <= static_cast<size_t>(maxItem_);
    }
    bool underflow(const Node& n) override { return n.e.size() < static_cast<size_t>(half_); }
    bool leafAccepts(const Node& leaf, const Entry&) override {
        return leaf.e.size() < static_cast<size_t>(maxItem_);
    }
    int branchBuildCap() override { return maxItem_; }
    bool newPageLeftOnSplit() const override { return true; }
    bool deleteWithSuccessor() const override { return false; }
    void writeTagHeader() override { file_.markChanged(); }

private:
    int maxItem_ = 0, half_ = 1;
    std::string page_; // buffer of the page read
};

class NtxFile final : public IndexFile {
public:
    NtxFile(std::unique_ptr<File> f, const std::string& path, bool writable)
        : IndexFile(std::move(f), path, Format::Ntx, writable) {
        headerSize_ = kPage;
        lockOffset_ = 1000000000ull;
    }

    bool refresh() override {
        unsigned char h[12];
        if (file_->readAt(0, h, sizeof h) != sizeof h) corrupt("header truncated");
        uint16_t version = rd16(h + 2);
        if (version == version_) return false;
        size_ = file_->size();
        uint32_t root = rd32(h + 4);
        if (root == 0 || root % kPage || root + kPage > size_) corrupt("root page offset " + std::to_string(root) + " invalid");
        version_ = version;
        freeHead_ = rd32(h + 8);
        if (!tags_.empty()) static_cast<NtxTag*>(tags_.front().get())->setRoot(root);
        return true;
    }

    void readHeader() {
        if (size_ < kPage) corrupt("file shorter than its header");
        std::string h(kPage, '\0');
        if (file_->readAt(0, h.data(), kPage) != kPage) corrupt("header truncated");
        const auto* p = reinterpret_cast<const unsigned char*>(h.data());
        uint16_t sig = rd16(p);
        uint16_t base = sig & 0x0007;
        if (sig & 0x8000) corrupt("compound NTX variant is not supported");
        if (sig & 0x0200) corrupt("large-file NTX variant (page numbers) is not supported");
        if (base != 3 && base != 6 && base != 7) corrupt("unknown signature " + std::to_string(sig));
        if (sig & ~0x0017u) {
            writable_ = false;
            readOnlyWhy_ = "partial or extended index";
        }
        if (sig & 0x0008) {
            writable_ = false;
            readOnlyWhy_ = "temporary index";
        }
        version_ = rd16(p + 2);
        uint32_t root = rd32(p + 4);
        freeHead_ = rd32(p + 8);
        int item = rd16(p + 12), keyLen = rd16(p + 14);
        if (keyLen < 1 || keyLen > 256 || item != keyLen + 8) corrupt("key length " + std::to_string(keyLen) + " invalid");
        int maxItem = rd16(p + 18);
        if (maxItem < 2 || 2 + (maxItem + 1) * (keyLen + 10) > static_cast<int>(kPage))
            corrupt("items per page " + std::to_string(maxItem) + " invalid");
        int keyDec = rd16(p + 16);
        if (keyDec >= keyLen && keyDec != 0)
            corrupt("key decimals " + std::to_string(keyDec) + " invalid");
        TagInfo info;
        info.keyLen = keyLen;
        info.keyDec = keyDec;
        info.keyExpr = cString(p + 22, 256);
        info.unique = p[278] == 1;
        info.descending = p[280] == 1;
        info.forExpr = cString(p + 282, 256);
        info.name = cString(p + 538, 12);
        if (info.name.empty()) info.name = baseUpper(path_);
        info.writable = writable_;
        info.readOnlyWhy = readOnlyWhy_;
        if (info.keyExpr.empty()) corrupt("no key expression");
        if (root == 0 || root % kPage || root + kPage > size_) corrupt("root page offset " + std::to_string(root) + " invalid");
        tags_.push_back(std::make_unique<NtxTag>(*this, info, maxItem, root));
        checkFreeList(freeHead_, kPage, [&](uint32_t off) {
            std::string page = readPage(off, kPage);
            const auto* q = reinterpret_cast<const unsigned char*>(page.data());
            size_t o = rd16(q + 2);
            if (o < 2 || o + 4 > kPage) corrupt("free page " + std::to_string(off) + " damaged");
            return rd32(q + o);
        });
    }

    using IndexFile::addTag;
    Tag& addTag(const TagInfo& in, KeyKind kind, EntrySource& sorted,
                const std::function<void(int)>& progress) override {
        requireWritable();
        TagInfo info = in;
        if (info.keyLen < 1 || info.keyLen > 256)
            throw EngineError(ErrorCode::Index, "Key length " + std::to_string(info.keyLen) + " not possible\rFile: " + path_, path_);
        if (info.name.empty()) info.name = baseUpper(path_);
        int maxItem = maxItemsFor(info.keyLen);
        if (!tags_.empty()) tags_.front()->releaseAll();
        tags_.clear();
        auto tag = std::make_unique<NtxTag>(*this, info, maxItem, 0);
        tag->setKind(kind);
        tags_.push_back(std::move(tag));
        writeFullHeader();
        tags_.front()->build(sorted, progress);
        flush();
        return *tags_.front();
    }

    void writeFullHeader() {
        auto* t = static_cast<NtxTag*>(tags_.front().get());
        const TagInfo& info = t->info();
        std::string h(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(h.data());
        wr16(p, info.forExpr.empty() ? 6 : 7);
        wr16(p + 2, version_);
        wr32(p + 4, t->root());
        wr32(p + 8, freeHead_);
        wr16(p + 12, static_cast<uint32_t>(info.keyLen + 8));
        wr16(p + 14, static_cast<uint32_t>(info.keyLen));
        wr16(p + 16, static_cast<uint32_t>(info.keyDec));
        wr16(p + 18, static_cast<uint32_t>(t->maxItem()));
        wr16(p + 20, static_cast<uint32_t>(t->maxItem() / 2));
        std::memcpy(p + 22, info.keyExpr.data(), std::min<size_t>(info.keyExpr.size(), 255));
        p[278] = info.unique ? 1 : 0;
        p[280] = info.descending ? 1 : 0;
        std::memcpy(p + 282, info.forExpr.data(), std::min<size_t>(info.forExpr.size(), 255));
        file_->writeAt(0, h.data(), kPage);
        size_ = std::max<uint64_t>(size_, kPage);
    }

    void writeFileHeader() override {
        if (tags_.empty()) return;
        auto* t = static_cast<NtxTag*>(tags_.front().get());
        version_ = static_cast<uint16_t>(version_ + 1);
        unsigned char h[12];
        wr16(h, t->info().forExpr.empty() ? 6 : 7);
        wr16(h + 2, version_);
        wr32(h + 4, t->root());
        wr32(h + 8, freeHead_);
        file_->writeAt(0, h, sizeof h);
    }

    uint32_t allocPage() override {
        requireWritable();
        if (freeHead_ != 0) {
            uint32_t off = freeHead_;
            std::string page = readPage(off, kPage);
            const auto* p = reinterpret_cast<const unsigned char*>(page.data());
            size_t o = rd16(p + 2);
            if (o < 2 || o + 4 > kPage) corrupt("free page " + std::to_string(off) + " damaged");
            uint32_t next = rd32(p + o);
            if (next == off) corrupt("free list cycle at " + std::to_string(off));
            freeHead_ = next;
            markChanged();
            return off;
        }
        uint32_t off = static_cast<uint32_t>((std::max<uint64_t>(size_, kPage) + kPage - 1) / kPage * kPage);
        size_ = uint64_t(off) + kPage;
        return off; // the page is written when its tree is flushed

    }

    void freePage(uint32_t off) override {
        if (tags_.empty()) return;
        auto* t = static_cast<NtxTag*>(tags_.front().get());
        std::string page(kPage, '\0');
        auto* p = reinterpret_cast<unsigned char*>(page.data());
        size_t item = static_cast<size_t>(t->info().keyLen) + 8;
        size_t base = 2 + 2 * static_cast<size_t>(t->maxItem() + 1);
        for (int i = 0; i <= t->maxItem(); ++i) wr16(p + 2 + 2 * i, static_cast<uint32_t>(base + i * item));
        wr32(p + base, freeHead_);
        writePage(off, page);
        freeHead_ = off;
        markChanged();
    }

    std::string readOnlyWhy_;
    uint16_t version_ = 0;
    uint32_t freeHead_ = 0;
};

} // namespace

std::unique_ptr<IndexFile> openNtx(std::unique_ptr<File> f, const std::string& path, bool writable) {
    auto x = std::make_unique<NtxFile>(std::move(f), path, writable);
    x->readHeader();
    return x;
}

std::unique_ptr<IndexFile> createNtx(std::unique_ptr<File> f, const std::string& path) {
    auto x = std::make_unique<NtxFile>(std::move(f), path, true);
    std::string zero(kPage, '\0');
    x->writePage(0, zero);
    return x;
}

} // namespace tabulon::engine::idx
