/*
 * Each deleter hands its pointer to the FFmpeg call that frees that kind of object. A unique_ptr
 * runs its deleter only on a non-null pointer, so none checks for null.
 */
#include "cli/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace splintra::cli {

void FrameFree::operator()(AVFrame *f) const noexcept { av_frame_free(&f); }
void PacketFree::operator()(AVPacket *p) const noexcept { av_packet_free(&p); }
void CodecContextFree::operator()(AVCodecContext *c) const noexcept { avcodec_free_context(&c); }
// The buffer goes first, as avio_context_free frees only the context, through which the buffer is
// reached.
void IoFree::operator()(AVIOContext *io) const noexcept {
    av_freep(&io->buffer);
    avio_context_free(&io);
}
void ScalerFree::operator()(SwsContext *c) const noexcept { sws_freeContext(c); }
void InputFree::operator()(AVFormatContext *c) const noexcept { avformat_close_input(&c); }
void OutputFree::operator()(AVFormatContext *c) const noexcept { avformat_free_context(c); }

}  // namespace splintra::cli
