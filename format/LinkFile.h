// A link file: a short text that names a block range inside another
// compressed file (the image). This class only parses the text; opening the
// image and restricting decoding to the range is the decompressor's work.
#pragma once

enum : int {
    LINK_FILE_TEXT_BYTES = 1023,           // only this much of a link file is examined
    LINK_FILE_IMAGE_NAME_CAPACITY = 4096,  // 4095 characters and the terminator
};

class CLinkFile {
public:
    // Opens, reads and parses the link file. A file that cannot be opened or
    // lacks a key leaves the range 0 to 0 and an empty image name.
    explicit CLinkFile(const char* linkFileName);

    int GetStartBlock() const { return m_startBlock; }
    int GetFinishBlock() const { return m_finishBlock; }
    // The image's name, resolved against the link file's folder; empty when
    // the link file could not be used.
    const char* GetImageFile() const { return m_imageFile; }

private:
    void Parse(const char* text, const char* linkFileName);

    int m_startBlock = 0;
    int m_finishBlock = 0;
    char m_imageFile[LINK_FILE_IMAGE_NAME_CAPACITY] = {};
};
