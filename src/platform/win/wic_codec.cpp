#include "platform/win/wic_codec.h"

#include "platform/win/win_api.h"
// win_api.h first: it sets the Windows header options.
#include <fmt/format.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>

namespace corvane::platform::win {
namespace {

// A COM pointer that releases what it holds.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::unexpected<Error> HrFail(const char* what, HRESULT hr) {
  return Fail(fmt::format("{} failed (0x{:08x})", what, static_cast<std::uint32_t>(hr)));
}

Result<Com<IWICImagingFactory>> MakeFactory() {
  Com<IWICImagingFactory> factory;
  const HRESULT hr =
      ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return HrFail("CoCreateInstance(WICImagingFactory)", hr);
  return factory;
}

// The bytes of a stream on a global memory block, from its start to its
// current size.
Result<> StreamBytes(IStream* stream, std::vector<std::uint8_t>& out) {
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return HrFail("IStream::Stat", hr);
  HGLOBAL global = nullptr;
  hr = ::GetHGlobalFromStream(stream, &global);
  if (FAILED(hr)) return HrFail("GetHGlobalFromStream", hr);
  const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
  const void* p = ::GlobalLock(global);
  if (p == nullptr) return Fail("GlobalLock failed");
  out.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size);
  ::GlobalUnlock(global);
  return {};
}

// Encodes `pixels` (`format`, rows `stride` bytes apart) as one frame of a
// `container` image into `out`; `quality` (0..1) only when not negative.
Result<> EncodeFrame(IWICImagingFactory* factory, const GUID& container, const GUID& format,
                     const std::uint8_t* pixels, int width, int height, int stride, float quality,
                     std::vector<std::uint8_t>& out) {
  Com<IStream> stream;
  HRESULT hr = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return HrFail("CreateStreamOnHGlobal", hr);
  Com<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(container, nullptr, encoder.put());
  if (FAILED(hr)) return HrFail("IWICImagingFactory::CreateEncoder", hr);
  hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return HrFail("IWICBitmapEncoder::Initialize", hr);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> props;
  hr = encoder->CreateNewFrame(frame.put(), props.put());
  if (FAILED(hr)) return HrFail("IWICBitmapEncoder::CreateNewFrame", hr);
  if (quality >= 0 && props) {
    PROPBAG2 option{};
    wchar_t name[] = L"ImageQuality";
    option.pstrName = name;
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = quality;
    hr = props->Write(1, &option, &value);
    if (FAILED(hr)) return HrFail("IPropertyBag2::Write(ImageQuality)", hr);
  }
  hr = frame->Initialize(props.get());
  if (FAILED(hr)) return HrFail("IWICBitmapFrameEncode::Initialize", hr);
  hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
  if (FAILED(hr)) return HrFail("IWICBitmapFrameEncode::SetSize", hr);
  // The pixels go in as a bitmap of their own format; WIC converts them to
  // what its encoder takes (24-bit BGR for JPEG).
  Com<IWICBitmap> bitmap;
  hr = factory->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                       static_cast<UINT>(stride),
                                       static_cast<UINT>(stride) * static_cast<UINT>(height),
                                       const_cast<BYTE*>(pixels), bitmap.put());
  if (FAILED(hr)) return HrFail("IWICImagingFactory::CreateBitmapFromMemory", hr);
  WICPixelFormatGUID want = format;
  hr = frame->SetPixelFormat(&want);
  if (FAILED(hr)) return HrFail("IWICBitmapFrameEncode::SetPixelFormat", hr);
  hr = frame->WriteSource(bitmap.get(), nullptr);
  if (FAILED(hr)) return HrFail("IWICBitmapFrameEncode::WriteSource", hr);
  hr = frame->Commit();
  if (FAILED(hr)) return HrFail("IWICBitmapFrameEncode::Commit", hr);
  hr = encoder->Commit();
  if (FAILED(hr)) return HrFail("IWICBitmapEncoder::Commit", hr);
  return StreamBytes(stream.get(), out);
}

}  // namespace

ComScope::ComScope() {
  // The process stays in the multithreaded apartment from the first use on,
  // so that a thread leaving it (a stream ending, a thumbnail done) never
  // tears the apartment down and the next one never builds it again.
  static const bool mtaHeld = [] {
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    return SUCCEEDED(::CoIncrementMTAUsage(&cookie));
  }();
  (void)mtaHeld;
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE: the thread is already in a single-threaded
  // apartment, where COM works as well; it is not ours to leave.
  ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
  uninit_ = SUCCEEDED(hr);
}

ComScope::~ComScope() {
  if (uninit_) ::CoUninitialize();
}

struct WicJpegEncoder::Impl {
  ComScope com;
  Result<Com<IWICImagingFactory>> factory = MakeFactory();
  std::vector<std::uint8_t> scaled;
  std::vector<std::uint8_t> last;
  bool lastOk = false;
};

WicJpegEncoder::WicJpegEncoder() : impl_(std::make_unique<Impl>()) {}
WicJpegEncoder::~WicJpegEncoder() = default;

Result<EncodedJpeg> WicJpegEncoder::Encode(const PixelView& src, int maxWidth, int quality) {
  impl_->lastOk = false;
  const PictureSize size = JpegOutputSize(src.width, src.height, maxWidth);
  if (size.width == 0 || src.data == nullptr) return Fail("窗口没有大小");
  if (!impl_->factory) return std::unexpected(impl_->factory.error());
  const std::uint8_t* pixels = src.data;
  int stride = src.stride;
  if (size.width != src.width || size.height != src.height) {
    impl_->scaled.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    BoxScale(src, size.width, size.height, impl_->scaled.data());
    pixels = impl_->scaled.data();
    stride = size.width * 4;
  }
  const float q = static_cast<float>(ClampQuality(quality)) / 100.0f;
  Result<> done =
      EncodeFrame(impl_->factory->get(), GUID_ContainerFormatJpeg, GUID_WICPixelFormat32bppBGR,
                  pixels, size.width, size.height, stride, q, impl_->last);
  if (!done) return std::unexpected(done.error());
  impl_->lastOk = true;
  return EncodedJpeg{impl_->last, size.width, size.height};
}

std::span<const std::uint8_t> WicJpegEncoder::Last() const {
  if (!impl_->lastOk) return {};
  return impl_->last;
}

Result<protocol::Bytes> EncodePng(std::span<const std::uint8_t> bgra, int width, int height) {
  if (width <= 0 || height <= 0 ||
      bgra.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return Fail("invalid icon buffer");
  }
  ComScope com;
  if (!com.ok()) return Fail("COM is not available on this thread");
  Result<Com<IWICImagingFactory>> factory = MakeFactory();
  if (!factory) return std::unexpected(factory.error());
  std::vector<std::uint8_t> out;
  Result<> done = EncodeFrame(factory->get(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                              bgra.data(), width, height, width * 4, -1, out);
  if (!done) return std::unexpected(done.error());
  return protocol::Bytes(out.begin(), out.end());
}

Result<DecodedImage> DecodeImage(std::span<const std::uint8_t> data) {
  ComScope com;
  if (!com.ok()) return Fail("COM is not available on this thread");
  Result<Com<IWICImagingFactory>> factory = MakeFactory();
  if (!factory) return std::unexpected(factory.error());
  Com<IWICStream> stream;
  HRESULT hr = (*factory)->CreateStream(stream.put());
  if (FAILED(hr)) return HrFail("IWICImagingFactory::CreateStream", hr);
  hr =
      stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  if (FAILED(hr)) return HrFail("IWICStream::InitializeFromMemory", hr);
  Com<IWICBitmapDecoder> decoder;
  hr = (*factory)->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                           decoder.put());
  if (FAILED(hr)) return HrFail("IWICImagingFactory::CreateDecoderFromStream", hr);
  GUID container{};
  hr = decoder->GetContainerFormat(&container);
  if (FAILED(hr)) return HrFail("IWICBitmapDecoder::GetContainerFormat", hr);
  Com<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.put());
  if (FAILED(hr)) return HrFail("IWICBitmapDecoder::GetFrame", hr);
  Com<IWICBitmapSource> bgra;
  hr = ::WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), bgra.put());
  if (FAILED(hr)) return HrFail("WICConvertBitmapSource", hr);
  UINT w = 0, h = 0;
  hr = bgra->GetSize(&w, &h);
  if (FAILED(hr)) return HrFail("IWICBitmapSource::GetSize", hr);
  DecodedImage image;
  image.width = static_cast<int>(w);
  image.height = static_cast<int>(h);
  image.format = IsEqualGUID(container, GUID_ContainerFormatJpeg)  ? "jpeg"
                 : IsEqualGUID(container, GUID_ContainerFormatPng) ? "png"
                                                                   : "other";
  image.bgra.resize(static_cast<std::size_t>(w) * h * 4);
  hr = bgra->CopyPixels(nullptr, w * 4, static_cast<UINT>(image.bgra.size()), image.bgra.data());
  if (FAILED(hr)) return HrFail("IWICBitmapSource::CopyPixels", hr);
  return image;
}

}  // namespace corvane::platform::win
