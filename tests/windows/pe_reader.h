// Just enough of a reader of PE files, the format of Windows DLLs, to check
// what the plug-in file declares to a loader: its machine, its exports, the
// DLLs it imports and its resources. Every read is bounds-checked; a file
// that is not a well-formed 64-bit PE image throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace splintra::testing::pe {

// One leaf of the resource tree. A type or name given by number is written
// "#<number>", as Windows itself writes integer resource ids as text.
struct Resource {
    std::string type;
    std::string name;
    uint32_t language;
    std::vector<unsigned char> data;
};

class PeFile {
public:
    explicit PeFile(std::vector<unsigned char> bytes);
    static PeFile read(const std::string &path);

    uint16_t machine() const { return machine_; }
    uint16_t characteristics() const { return characteristics_; }

    // Every exported function: its name, or "#<ordinal>" when it has none.
    std::vector<std::string> exports() const;
    // Names of the DLLs in the import table.
    std::vector<std::string> imports() const;
    // DLLs loaded on first use are listed elsewhere; the plug-in has none.
    bool has_delay_imports() const { return delay_import_dir_.size != 0; }
    std::vector<Resource> resources() const;

private:
    struct Section {
        uint32_t virtual_address, virtual_size, raw_offset, raw_size;
    };
    struct Directory {
        uint32_t rva = 0, size = 0;
    };

    uint16_t u16(std::size_t offset) const;
    uint32_t u32(std::size_t offset) const;
    std::size_t offset_of(uint32_t rva, std::size_t length = 1) const;  // file offset of an RVA
    std::string string_at(uint32_t rva) const;
    std::string resource_id(std::size_t base, uint32_t field) const;
    void walk_resources(std::size_t base, std::size_t dir, std::vector<std::string> &path,
                        std::vector<Resource> &out) const;

    std::vector<unsigned char> bytes_;
    uint16_t machine_ = 0, characteristics_ = 0;
    std::vector<Section> sections_;
    Directory export_dir_, import_dir_, resource_dir_, delay_import_dir_;
};

}  // namespace splintra::testing::pe
