/*
 * Two events drive the close: the writer reporting that it is done, and the deadline, which closes
 * the stream whatever stage has been reached. The handlers share ownership of the object, so it
 * lasts until they are gone.
 */
#include "networking/net_base/asio_tcp/lingering_close.h"

namespace kelvo::core {

void LingeringClose::Begin(std::shared_ptr<TcpStream> stream, TcpWriter& writer) {
  // Not make_shared, whose block the io service's weak pointer would keep, buffer and all.
  const std::shared_ptr<LingeringClose> self(new LingeringClose(std::move(stream)));
  // Settled before `Finish`, which runs `HandleFlushed` before it returns if nothing is queued.
  self->io_stopping_ = !self->stream_->io().Attach(self);
  self->deadline_.expires_after(kCloseLinger);
  self->deadline_.async_wait([self](std::error_code) { self->Close(); });
  writer.Finish([self] { self->HandleFlushed(); });
}

LingeringClose::LingeringClose(std::shared_ptr<TcpStream> stream)
    : stream_(std::move(stream)), deadline_(stream_->io().context()) {}

void LingeringClose::OnIoStopping() {
  io_stopping_ = true;
  // Earlier, this would cut off queued bytes; `HandleFlushed` sees the flag and closes then.
  if (flushed_) Close();
}

void LingeringClose::HandleFlushed() {
  flushed_ = true;
  std::error_code error;
  stream_->socket().shutdown(asio::socket_base::shutdown_send, error);
  if (error || io_stopping_) {
    Close();
  } else {
    DiscardInput();
  }
}

void LingeringClose::DiscardInput() {
  stream_->socket().async_read_some(asio::buffer(sink_),
                                    [self = shared_from_this()](std::error_code error, size_t) {
                                      if (error) return self->Close();
                                      self->DiscardInput();
                                    });
}

void LingeringClose::Close() {
  // The cancelled wait still runs its handler, so `Close` must bear a second call.
  deadline_.cancel();
  stream_->Close();
}

}  // namespace kelvo::core
