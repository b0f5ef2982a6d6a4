#pragma once
// What every fuzz target shares: the libFuzzer entry points, a Qt application for the
// readers that need one, and a scratch file for readers that take a file name.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Creates the offscreen application once; the default LLVMFuzzerInitialize does only this.
void StartApplication(int* argc, char*** argv);
// A private directory of this process, made on first use and removed at exit.
QString ScratchDir();
// Writes the input to ScratchDir()/Name, replacing what was there; returns the path.
QString WriteScratch(const QString& Name, const std::uint8_t* data, std::size_t size);
// Loads the input as a picture file of that name into a bitmap, twice: a reader error is
// fine, but two loads of the same bytes that differ (memory shown) abort.
void LoadPictureTwice(const QString& Name, const std::uint8_t* data, std::size_t size);

} // namespace fuzz
