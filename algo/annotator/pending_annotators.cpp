// Annotators whose values are not written yet.
#include "algo/annotator/standard_annotators.h"

void AlleleCountAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void CoverageAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void GQStatAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void InbreedingAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void MQZeroAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void RankSumAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void StrandBiasAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void TandemRepeatAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void GCContentAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void MedianMetricsAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void PhaserAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void EntropyAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}

namespace {
HaplotypeIndexLookup gHaplotypeIndexLookup = nullptr;
}
void setHaplotypeIndexLookup(HaplotypeIndexLookup lookup) { gHaplotypeIndexLookup = lookup; }
