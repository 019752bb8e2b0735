// Tags at the end of a compressed file: the 128-byte ID3v1 tag and the own
// tag (items followed by a 32-byte "VEQTAGEX" footer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../io/IO.h"
#include "../io/MaybeOwned.h"
#include "../lib/Export.h"

enum : int {
    ID3V1_TAG_BYTES = 128,
    OWN_TAG_FOOTER_BYTES = 32,
    OWN_TAG_VERSION = 1000,
    MAX_TAG_FIELDS = 256,
    MAX_OWN_TAG_BYTES = 16777216,  // items and footer
    MAX_OWN_TAG_ITEMS = 65536,
    MAX_ITEM_NAME_BYTES = 255,  // without the terminating zero
};

class QOR_API CMetaTagField {
public:
    CMetaTagField(const char* name, const void* value, int valueSize, uint32_t flags);

    const char* GetName() const;
    const unsigned char* GetValue() const;
    int GetValueSize() const;
    uint32_t GetFlags() const;
    int GetStoredSize() const;                  // name length + value size + 9
    int SaveItem(unsigned char* buffer) const;  // returns the bytes written

private:
    std::string m_name;
    // The value plus one zero byte that is not part of it, so reading the
    // value as text always stops inside the buffer.
    std::vector<unsigned char> m_value;
    int m_valueSize;
    uint32_t m_flags;
};

class QOR_API CMetaTag {
public:
    CMetaTag(const char* fileName, bool readNow = true);
    CMetaTag(CIO* io, bool readNow = true);
    ~CMetaTag();

    int ReadTag();
    int TagSpanBytes();
    // valueSize -1: a zero-terminated text.
    int SetField(const char* name, const void* value, int valueSize = -1, uint32_t flags = 0);
    int SetFieldFromFixed(const char* name, const unsigned char* bytes, int width);
    int GetFieldText(const char* name, char* buffer, int* capacity);
    int GetFieldFixed(const char* name, unsigned char* destination, int width);
    CMetaTagField* FindField(const char* name);
    int NextField(bool restart, CMetaTagField** field);
    int DeleteAllFields();
    int MakeId3v1(unsigned char* record);
    // The fields as the bytes of an own tag (items and footer); -1 when the
    // tag would be larger than a reader accepts.
    int BuildOwnTag(std::vector<unsigned char>* bytes);

    bool HasOwnTag();
    bool HasId3v1();

protected:
    // For the tests' reference writer, which cuts and appends in place; the
    // product rewrites a tag through WriteFileTag.
    void ReadIfNeeded();
    // Whether the last 32 bytes of the file are an acceptable own-tag footer;
    // its size is stored in *tagSize.
    bool ReadFooter(int* tagSize, int* itemCount);
    bool EndsWithId3v1();

    CMaybeOwned<CIO> m_io;
    bool m_tagRead = false;
    int m_tagBytes = 0;
    std::vector<std::unique_ptr<CMetaTagField>> m_fields;
    bool m_hasOwnTag = false;
    bool m_hasId3v1 = false;
    size_t m_nextField = 0;

private:
    void ReadOwnTagItems(int tagSize, int itemCount);
    int FindIndex(const char* name) const;
};
