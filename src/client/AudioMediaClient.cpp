/*
 * Defines the client interface's special members out of line; copy construction and assignment
 * hand over the MediaClient base alone.
 */
#include <Vantu/AudioMediaClient.h>

namespace Vantu {

AudioMediaClient::AudioMediaClient() = default;

AudioMediaClient::AudioMediaClient(const AudioMediaClient& other) : MediaClient(other) {}

AudioMediaClient& AudioMediaClient::operator=(const AudioMediaClient& other) {
  MediaClient::operator=(other);
  return *this;
}

AudioMediaClient::~AudioMediaClient() = default;

}  // namespace Vantu
