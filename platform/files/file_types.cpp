/*
 * Answers what a file is from its extension alone, out of one fixed table. fileTypeForExtension
 * does the search; the MIME and kind lookups go through it and add a fallback for an extension it
 * does not know, so the three agree on which extensions are known and on letter case. The file
 * itself is not opened: a PNG image named photo.jpg is reported as image/jpeg. The strings in the
 * results are literals, so a result stays valid for the whole run.
 */
#include "platform/files/file_types.h"

#include <array>
#include <cctype>
#include <string>

namespace kestrum {

namespace {

using enum FileKind;

// The array's length is deduced, so a new type needs only a new row. Its extension must be written
// in lower case and without the dot, because the search lowers the caller's text and then compares
// exactly; a row with "PNG" would not be found. The first match wins, so a second row for the same
// extension would have no effect. Several extensions may share a MIME type, as jpg, jpeg and jpe
// do, so a MIME type does not lead back to one extension.
constexpr std::array kTypes{
    // Images
    FileType{"jpg", "image/jpeg", image, "public.jpeg"},
    FileType{"jpeg", "image/jpeg", image, "public.jpeg"},
    FileType{"jpe", "image/jpeg", image, "public.jpeg"},
    FileType{"heic", "image/heic", image, "public.heic"},
    FileType{"heif", "image/heif", image, "public.heif"},
    FileType{"hif", "image/heif", image, "public.heif"},
    FileType{"avif", "image/avif", image, "public.avif"},
    FileType{"webp", "image/webp", image, "org.webmproject.webp"},
    FileType{"png", "image/png", image, "public.png"},
    FileType{"tif", "image/tiff", image, "public.tiff"},
    FileType{"tiff", "image/tiff", image, "public.tiff"},
    FileType{"gif", "image/gif", image, "com.compuserve.gif"},
    FileType{"bmp", "image/bmp", image, "com.microsoft.bmp"},
    FileType{"ico", "image/vnd.microsoft.icon", image, "com.microsoft.ico"},
    FileType{"jxl", "image/jxl", image, "public.jpeg-xl"},
    FileType{"dng", "image/x-adobe-dng", image, "com.adobe.raw-image"},
    FileType{"cr2", "image/x-canon-cr2", image, "com.canon.cr2-raw-image"},
    FileType{"cr3", "image/x-canon-cr3", image, "com.canon.cr3-raw-image"},
    FileType{"nef", "image/x-nikon-nef", image, "com.nikon.raw-image"},
    FileType{"arw", "image/x-sony-arw", image, "com.sony.arw-raw-image"},
    FileType{"orf", "image/x-olympus-orf", image, "com.olympus.raw-image"},
    FileType{"raf", "image/x-fuji-raf", image, "com.fuji.raw-image"},
    FileType{"rw2", "image/x-panasonic-rw2", image, "com.panasonic.rw2-raw-image"},
    FileType{"svg", "image/svg+xml", image, "public.svg-image"},
    // Movies
    FileType{"mp4", "video/mp4", movie, "public.mpeg-4"},
    FileType{"m4v", "video/x-m4v", movie, "com.apple.m4v-video"},
    FileType{"mov", "video/quicktime", movie, "com.apple.quicktime-movie"},
    FileType{"qt", "video/quicktime", movie, "com.apple.quicktime-movie"},
    FileType{"webm", "video/webm", movie, "org.webmproject.webm"},
    FileType{"mkv", "video/x-matroska", movie, "org.matroska.mkv"},
    FileType{"avi", "video/x-msvideo", movie, "public.avi"},
    FileType{"3gp", "video/3gpp", movie, "public.3gpp"},
    FileType{"3g2", "video/3gpp2", movie, "public.3gpp2"},
    FileType{"mts", "video/mp2t", movie, "public.avchd-mpeg-2-transport-stream"},
    FileType{"m2ts", "video/mp2t", movie, "public.avchd-mpeg-2-transport-stream"},
    FileType{"ts", "video/mp2t", movie, "public.mpeg-2-transport-stream"},
    FileType{"mpg", "video/mpeg", movie, "public.mpeg"},
    FileType{"mpeg", "video/mpeg", movie, "public.mpeg"},
    FileType{"wmv", "video/x-ms-wmv", movie, "com.microsoft.windows-media-wmv"},
    FileType{"flv", "video/x-flv", movie, "com.adobe.flash.video"},
    FileType{"ogv", "video/ogg", movie, "org.xiph.ogv"},
    // Other common files
    FileType{"pdf", "application/pdf", other, "com.adobe.pdf"},
    FileType{"txt", "text/plain", other, "public.plain-text"},
    FileType{"csv", "text/csv", other, "public.comma-separated-values-text"},
    FileType{"json", "application/json", other, "public.json"},
    FileType{"xml", "application/xml", other, "public.xml"},
    FileType{"html", "text/html", other, "public.html"},
    FileType{"htm", "text/html", other, "public.html"},
    FileType{"zip", "application/zip", other, "public.zip-archive"},
    FileType{"gz", "application/gzip", other, "org.gnu.gnu-zip-archive"},
    FileType{"tar", "application/x-tar", other, "public.tar-archive"},
    FileType{"7z", "application/x-7z-compressed", other, "org.7-zip.7-zip-archive"},
    FileType{"doc", "application/msword", other, "com.microsoft.word.doc"},
    FileType{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", other,
             "org.openxmlformats.wordprocessingml.document"},
    FileType{"xls", "application/vnd.ms-excel", other, "com.microsoft.excel.xls"},
    FileType{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", other,
             "org.openxmlformats.spreadsheetml.sheet"},
    FileType{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", other,
             "org.openxmlformats.presentationml.presentation"},
    FileType{"odt", "application/vnd.oasis.opendocument.text", other, "org.oasis-open.opendocument.text"},
    FileType{"mp3", "audio/mpeg", other, "public.mp3"},
    FileType{"m4a", "audio/mp4", other, "com.apple.m4a-audio"},
    FileType{"wav", "audio/wav", other, "com.microsoft.waveform-audio"},
    FileType{"flac", "audio/flac", other, "org.xiph.flac"},
    FileType{"ogg", "audio/ogg", other, "org.xiph.ogg-audio"},
    FileType{"opus", "audio/opus", other, "org.xiph.opus"},
};

}  // namespace

std::optional<FileType> fileTypeForExtension(std::string_view extension) {
    // The longest extension in the table has 4 characters, so the limit of 16 loses no match; it
    // only spares copying and searching for a long tail after a dot. A longer entry in the table
    // would need this limit checked.
    if (extension.empty() || extension.size() > 16) return std::nullopt;
    std::string lower(extension);
    // Through unsigned char, because std::tolower is undefined for negative values other than EOF,
    // which a plain char can hold for bytes above 127. "JPeG" becomes "jpeg" here.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FileType& type : kTypes) {
        // Returns a copy of the row; its views still point at the literals, not at the local
        // lowered string.
        if (type.extension == lower) return type;
    }
    return std::nullopt;
}

std::string_view mimeTypeForExtension(std::string_view extension) {
    // "HTM" gives text/html through the lowered search, while "xyz" and an empty extension fall to
    // the generic type below.
    if (auto type = fileTypeForExtension(extension)) return type->mimeType;
    return "application/octet-stream";
}

FileKind kindForExtension(std::string_view extension) {
    if (auto type = fileTypeForExtension(extension)) return type->kind;
    // The same value as for known documents and audio: "pdf" and "xyz" both give other. A caller
    // that must tell them apart needs fileTypeForExtension.
    return FileKind::other;
}

}  // namespace kestrum
