// FFmpeg's types as the command line's headers name them, declared once so
// those headers need not pull in the libraries' own.
#pragma once

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;
}
