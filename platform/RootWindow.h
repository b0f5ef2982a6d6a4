#pragma once
// The X11 root window's background, for sessions without a desktop that draws its own:
// the image becomes a pixmap kept by the server after this client is gone, advertised
// through _XROOTPMAP_ID and ESETROOT_PMAP_ID; the pixmap of the previous setting is freed.
#include "Exceptions.h"
#include <QImage>
#include <QString>
#include <cstddef>
#include <memory>

QUORV_DECLARE_EXCEPTION(ERootWindowError, Exception)

// Memory for a picture that the hand-over gives the X server as it is, without a copy: a
// System V shared-memory segment. It is marked for removal as soon as it is made, so it goes
// with the last process that has it attached, also when this one is killed.
class TSharedPixels {
public:
    // nullptr when the system gives no such memory.
    static std::unique_ptr<TSharedPixels> Allocate(std::size_t bytes);
    // The live segment that holds bytes at data, or nullptr.
    static const TSharedPixels* Find(const void* data, std::size_t bytes);
    ~TSharedPixels();
    TSharedPixels(const TSharedPixels&) = delete;
    TSharedPixels& operator=(const TSharedPixels&) = delete;
    void* Data() const { return fData; }
    std::size_t Size() const { return fSize; }
    int Id() const { return fId; }

private:
    TSharedPixels(int id, void* data, std::size_t size) : fId(id), fData(data), fSize(size) {}
    int fId;
    void* fData;
    std::size_t fSize;
};

// A new root background in two steps: made first, so that the server takes the pixels while
// the caller still writes their file, and shown once that file is whole. Destroyed without
// being shown, it frees the pixmap and leaves the root window as it was.
class TRootBackground {
public:
    // Uploads the picture (path and pixels as for SetRootWindowBackground); raises ERootWindowError.
    TRootBackground(const QString& displayName, const QString& path, const QImage& pixels = QImage());
    ~TRootBackground();
    TRootBackground(const TRootBackground&) = delete;
    TRootBackground& operator=(const TRootBackground&) = delete;
    // Makes it the root window's background and frees the previous one; raises ERootWindowError.
    void Show();

private:
    struct TState;
    std::unique_ptr<TState> d;
};

// Shows the picture file on the display's root window; raises ERootWindowError naming what failed.
// Pixels, when not null, are the file's picture already in memory (32 bits a pixel, opaque):
// they are uploaded instead of reading the file back; pixels in a TSharedPixels segment go to
// the server without being copied on this side.
void SetRootWindowBackground(const QString& displayName, const QString& path, const QImage& pixels = QImage());
