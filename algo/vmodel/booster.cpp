#include "algo/vmodel/booster.h"

#include <xgboost/c_api.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/exception.h"

float toBoosterValue(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  // Beyond the float range a conversion is undefined; the library rejects
  // infinities.
  if (x >= FLT_MAX) return FLT_MAX;
  if (x <= -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(x);
}

namespace {

std::string lastErrorText() {
  const char* text = XGBGetLastError();
  return text && *text ? text : "unknown error";
}

}  // namespace

void Booster::fail(const std::string& name, const char* what) {
  throw RuntimeError(name + ": " + what + ", " + lastErrorText());
}

Booster::Booster(std::string_view model, std::string name) : name_(std::move(name)) {
  if (!model.empty() && model.back() == '\0' && model.front() == '{' && model[1] == '"') model.remove_suffix(1);
  BoosterHandle h = nullptr;
  if (XGBoosterCreate(nullptr, 0, &h) != 0) fail(name_, "cannot be loaded");
  handle_ = h;
  // The destructor does not run for a constructor that throws.
  try {
    if (XGBoosterLoadModelFromBuffer(h, model.data(), model.size()) != 0) fail(name_, "cannot be loaded");
    // Each engine predicts on its own thread: the library starts none.
    if (XGBoosterSetParam(h, "nthread", "1") != 0) fail(name_, "cannot be loaded");
    bst_ulong features = 0;
    if (XGBoosterGetNumFeature(h, &features) != 0) fail(name_, "cannot be loaded");
    numFeatures_ = features;
    bst_ulong length = 0;
    const char* config = nullptr;
    if (XGBoosterSaveJsonConfig(h, &length, &config) != 0) fail(name_, "cannot be loaded");
    const nlohmann::json c = nlohmann::json::parse(std::string_view(config, length));
    const nlohmann::json& learner = c.at("learner");
    numClasses_ = std::stoi(learner.at("learner_model_param").at("num_class").get<std::string>());
    objective_ = learner.at("objective").at("name").get<std::string>();
  } catch (const RuntimeError&) {
    XGBoosterFree(h);
    throw;
  } catch (const std::exception& e) {
    XGBoosterFree(h);
    throw RuntimeError(name_ + ": cannot be loaded, unreadable configuration: " + e.what());
  }
}

Booster::~Booster() { XGBoosterFree(handle_); }

std::string Booster::save(const char* format) const {
  const std::string config = std::string("{\"format\": \"") + format + "\"}";
  bst_ulong length = 0;
  const char* data = nullptr;
  if (XGBoosterSaveModelToBuffer(handle_, config.c_str(), &length, &data) != 0) fail(name_, "cannot be saved");
  return std::string(data, length);
}

void Booster::predict(const float* values, size_t rows, size_t cols, std::vector<float>& out) const {
  out.clear();
  if (rows == 0) return;
  DMatrixHandle matrix = nullptr;
  if (XGDMatrixCreateFromMat_omp(values, rows, cols, std::numeric_limits<float>::quiet_NaN(), &matrix, 1) != 0)
    fail(name_, "cannot take the feature rows");
  bst_ulong length = 0;
  const float* result = nullptr;
  // Normal prediction over all trees, not a training pass.
  const int rc = XGBoosterPredict(handle_, matrix, 0, 0, 0, &length, &result);
  if (rc != 0) {
    const std::string text = lastErrorText();
    XGDMatrixFree(matrix);
    throw RuntimeError(name_ + ": prediction failed, " + text);
  }
  // The result lives in the booster until its next call.
  out.assign(result, result + length);
  XGDMatrixFree(matrix);
}
