// Annotators whose values are not written yet.
#include "algo/annotator/standard_annotators.h"

void AlleleCountAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void CoverageAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}
void GQStatAnnotator::annotate(VCFRecord&, const AnnotationContext&) const {}

